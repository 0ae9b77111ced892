/*
 * Turns the machine's processor layout into two thread counts, one for evaluating prompts and one
 * for generating tokens. Kernel text is read and parsed into a CpuTopology, which
 * physical_core_count reduces to a number without touching the system, so it can be fed any
 * layout. Both public counts rest on one core count, and a positive number in the environment
 * variable replaces both. The results sit in function-local statics: the first call fixes them,
 * and later changes of affinity or environment go unseen.
 */
#include "llama_runtime/inference_threads.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include <sched.h>

namespace quillon::llama_runtime {

namespace {

std::optional<int> parse_int(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: "8x", an empty text and a value too large for int all give
    // none.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<int> read_int(const std::filesystem::path& path) {
    auto text = read_kernel_text(path);
    if (!text) return std::nullopt;
    return parse_int(*text);
}

std::optional<std::set<int>> read_cpu_list(const std::filesystem::path& path) {
    auto text = read_kernel_text(path);
    if (!text) return std::nullopt;
    return parse_cpu_list(*text);
}

}  // namespace

std::optional<std::string> read_kernel_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream text;
    // An empty file gives an empty text, not none; read_cpu_list then yields an empty set and
    // read_int none.
    text << in.rdbuf();
    return text.str();
}

std::optional<std::set<int>> affinity_of_this_thread() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 means the calling thread. On failure the none returned makes physical_core_count treat
    // every processor as allowed.
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return std::nullopt;
    std::set<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) allowed.insert(cpu);
    return allowed;
}

std::optional<std::set<int>> parse_cpu_list(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    std::set<int> cpus;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        // Without the npos case, comma + 1 would wrap to 0 and the last item would be parsed
        // forever.
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        const auto dash = item.find('-');
        auto first = parse_int(item.substr(0, dash));
        auto last = dash == std::string_view::npos ? first : parse_int(item.substr(dash + 1));
        // "4-" and "7-3" make the whole list malformed; a single "16" passes as the range 16 to
        // 16.
        if (!first || !last || *first < 0 || *last < *first) return std::nullopt;
        for (int cpu = *first; cpu <= *last; ++cpu) cpus.insert(cpu);
    }
    return cpus;
}

int physical_core_count(const CpuTopology& topology) {
    auto usable = [&](int cpu) { return !topology.allowed || topology.allowed->count(cpu) > 0; };
    // Only the performance cores, when the processor has them and the
    // process may run on any of them.
    const std::set<int>* performance = nullptr;
    if (topology.performance) {
        for (int cpu : *topology.performance)
            if (usable(cpu)) performance = &*topology.performance;
    }
    // Hyper-threads share a (package, core) pair and collapse into one entry: processors 0 and 8,
    // both (0, 0), count once. The package is needed because core ids repeat across packages.
    std::set<std::pair<int, int>> cores;
    for (const auto& cpu : topology.cpus) {
        if (!usable(cpu.cpu)) continue;
        if (performance && performance->count(cpu.cpu) == 0) continue;
        cores.insert({cpu.package, cpu.core});
    }
    return std::max<int>(1, static_cast<int>(cores.size()));
}

CpuTopology read_cpu_topology(const std::filesystem::path& sys_root) {
    CpuTopology topology;
    const auto cpu_root = sys_root / "devices/system/cpu";
    auto online = read_cpu_list(cpu_root / "online");
    if (!online) {
        online.emplace();
        for (unsigned cpu = 0; cpu < std::max(1u, std::thread::hardware_concurrency()); ++cpu)
            online->insert(static_cast<int>(cpu));
    }
    for (int cpu : *online) {
        const auto dir = cpu_root / ("cpu" + std::to_string(cpu)) / "topology";
        // Without topology files a processor is taken for a core of its own.
        const int package = read_int(dir / "physical_package_id").value_or(0);
        // The fallback is negative and differs per processor (0 gives -1, 3 gives -4), so it never
        // merges two processors or meets a core id of zero or above.
        const int core = read_int(dir / "core_id").value_or(-1 - cpu);
        topology.cpus.push_back({cpu, package, core});
    }
    // Hybrid Intel processors list their performance cores here.
    topology.performance = read_cpu_list(sys_root / "devices/cpu_core/cpus");
    if (topology.performance && topology.performance->empty()) topology.performance.reset();
    // The mask describes the running machine, so it is not applied to a tree at another root.
    if (sys_root == std::filesystem::path("/sys")) topology.allowed = affinity_of_this_thread();
    return topology;
}

namespace {

std::optional<std::int32_t> pinned_thread_count() {
    if (const char* value = std::getenv(kInferenceThreadsVariable)) {
        // "0", "-2" or "four" count as unset.
        if (auto pinned = parse_int(value); pinned && *pinned > 0) return *pinned;
    }
    return std::nullopt;
}

std::int32_t machine_physical_cores() {
    static const std::int32_t cores = physical_core_count(read_cpu_topology());
    return cores;
}

}  // namespace

std::int32_t generation_threads_for(std::int32_t physical_cores) {
    // 8 gives 7, 2 stays 2, and 0 is raised to 1.
    if (physical_cores <= 2) return std::max(1, physical_cores);
    return physical_cores - 1;
}

std::int32_t inference_thread_count() {
    static const std::int32_t count = pinned_thread_count().value_or(machine_physical_cores());
    return count;
}

std::int32_t generation_thread_count() {
    // A pinned count is taken as it is, with no core held back.
    static const std::int32_t count = pinned_thread_count().value_or(generation_threads_for(machine_physical_cores()));
    return count;
}

}  // namespace quillon::llama_runtime
