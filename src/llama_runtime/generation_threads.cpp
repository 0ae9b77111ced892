/*
 * Chooses between a smaller and a larger thread count for generation, from token times and the
 * kernel's processor counters. Cumulative readings of /proc go into a short process-wide history
 * under a mutex; a fresh reading set against a kept one tells how many cores other work occupies.
 * A choice given that figure either stays at the smaller count or times tokens at both counts and
 * keeps the quicker. A reading must be marked at least 250 ms before the load is asked for, else
 * there is no figure and the smaller count stays.
 */
#include "llama_runtime/generation_threads.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <mutex>
#include <string>

#include "llama_runtime/inference_threads.h"

namespace quillon::llama_runtime {

namespace {

// Takes a copy because nth_element reorders it. The values must not be empty; of an even number,
// the upper of the two middle ones is returned.
std::int64_t median_of(std::vector<std::int64_t> values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The whole field must be digits: a sign, trailing text or a number beyond 64 bits gives nothing
// rather than a partial value.
std::optional<std::uint64_t> parse_ticks(std::string_view field) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return value;
}

// Runs of spaces count as one separator, so no field is empty. The fields are views into line and
// must not outlive its text.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ') ++at;
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (end > at) fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

// The window from which other work is measured must be long enough for the
// kernel's ticks (a hundredth of a second) to say anything.
constexpr auto kShortestWindow = std::chrono::milliseconds(250);
constexpr std::size_t kKeptReadings = 4;

// The latest readings, oldest first; guarded by their mutex.
std::mutex g_readings_mutex;
std::deque<ProcessorTimes> g_readings;

}  // namespace

// Without a figure for other work, or with no extra threads to try, the choice is settled at once
// and no token time changes it.
GenerationThreadChoice::GenerationThreadChoice(std::int32_t fewer, std::int32_t all, std::optional<double> other_cores)
    : m_fewer(fewer),
      m_all(all),
      m_phase(all > fewer && other_cores && *other_cores <= kIdleOtherCores ? Phase::reference : Phase::fewer_kept) {}

std::int32_t GenerationThreadChoice::threads() const {
    return m_phase == Phase::trial || m_phase == Phase::all_kept ? m_all : m_fewer;
}

// A call can change what threads() returns, so the count has to be asked for again before the next
// token. Phase::fewer_kept is final.
void GenerationThreadChoice::token_took(std::chrono::nanoseconds time) {
    const std::int64_t ns = time.count();
    switch (m_phase) {
    case Phase::fewer_kept:
        return;
    case Phase::reference:
        m_reference.push_back(ns);
        if (m_reference.size() == kReferenceTokens) {
            m_reference_median = median_of(m_reference);
            m_phase = Phase::trial;
        }
        return;
    case Phase::trial:
    case Phase::all_kept:
        // One stalled token is enough: the next ones would stall alike.
        if (static_cast<double>(ns) > kStallFactor * static_cast<double>(m_reference_median)) {
            m_phase = Phase::fewer_kept;
            return;
        }
        if (m_phase == Phase::all_kept) return;
        m_trial.push_back(ns);
        if (m_trial.size() == kTrialTokens) {
            // A tie keeps the smaller count: medians of 50 ms and 50 ms stay with fewer threads,
            // 50 ms and 48 ms move to all.
            m_phase = median_of(m_trial) < m_reference_median ? Phase::all_kept : Phase::fewer_kept;
        }
        return;
    }
}

std::optional<std::uint64_t> busy_ticks_of(std::string_view proc_stat, const std::optional<std::set<int>>& allowed) {
    std::uint64_t busy = 0;
    bool any = false;
    std::size_t at = 0;
    while (at < proc_stat.size()) {
        const std::size_t end = std::min(proc_stat.find('\n', at), proc_stat.size());
        const std::string_view line = proc_stat.substr(at, end - at);
        at = end + 1;
        // "cpuN user nice system idle iowait irq softirq steal ...": the
        // per-processor lines, not the "cpu " total.
        if (line.size() < 4 || line.substr(0, 3) != "cpu" || line[3] == ' ') continue;
        const auto fields = fields_of(line);
        // The name and eight counters, up to steal. One short line voids the whole sum, since a
        // partial one would pass for a lower load.
        if (fields.size() < 9) return std::nullopt;
        int cpu = 0;
        const std::string_view number = fields[0].substr(3);
        if (std::from_chars(number.data(), number.data() + number.size(), cpu).ec != std::errc()) return std::nullopt;
        if (allowed && !allowed->contains(cpu)) continue;
        // Busy: user, nice, system, irq, softirq, steal (idle and iowait not).
        for (const std::size_t field : {1u, 2u, 3u, 6u, 7u, 8u}) {
            const auto ticks = parse_ticks(fields[field]);
            if (!ticks) return std::nullopt;
            busy += *ticks;
        }
        any = true;
    }
    // No processor counted is unknown, not zero, which would read as an idle machine.
    if (!any) return std::nullopt;
    return busy;
}

std::optional<std::uint64_t> own_ticks_of(std::string_view process_stat) {
    // "PID (NAME) STATE ...": the name may hold spaces and parentheses, the
    // fields count from after its last ")"; utime and stime are the 14th and
    // 15th fields of the whole line.
    const std::size_t name_end = process_stat.rfind(')');
    if (name_end == std::string_view::npos) return std::nullopt;
    const auto fields = fields_of(process_stat.substr(name_end + 1));
    if (fields.size() < 13) return std::nullopt;
    // State, the 3rd field of the line, has index 0 here, so the 14th has index 11.
    const auto user = parse_ticks(fields[11]);
    const auto system = parse_ticks(fields[12]);
    if (!user || !system) return std::nullopt;
    return *user + *system;
}

std::optional<ProcessorTimes> read_processor_times() {
    const auto proc_stat = read_kernel_text("/proc/stat");
    const auto own_stat = read_kernel_text("/proc/self/stat");
    if (!proc_stat || !own_stat) return std::nullopt;
    const auto busy = busy_ticks_of(*proc_stat, affinity_of_this_thread());
    const auto own = own_ticks_of(*own_stat);
    if (!busy || !own) return std::nullopt;
    return ProcessorTimes{*busy, *own, std::chrono::steady_clock::now()};
}

// With 300 more busy ticks, 100 of them our own, at 100 ticks a second over half a second: 200 /
// 100 / 0.5 = 4 cores. A counter that went backwards counts as no change instead of wrapping
// around.
double other_cores_between(const ProcessorTimes& before, const ProcessorTimes& after, long ticks_per_second) {
    const double seconds = std::chrono::duration<double>(after.at - before.at).count();
    if (seconds <= 0 || ticks_per_second <= 0) return 0;
    const auto busy = static_cast<double>(after.busy_ticks - std::min(after.busy_ticks, before.busy_ticks));
    const auto own = static_cast<double>(after.own_ticks - std::min(after.own_ticks, before.own_ticks));
    return std::max(0.0, busy - own) / static_cast<double>(ticks_per_second) / seconds;
}

std::optional<double> other_cores_of_late() {
    const auto now = read_processor_times();
    if (!now) return std::nullopt;
    std::lock_guard lock(g_readings_mutex);
    // Newest first, so the shortest window that is long enough wins: of readings 100 ms, 400 ms
    // and 2 s old, the second is used.
    for (auto reading = g_readings.rbegin(); reading != g_readings.rend(); ++reading)
        if (now->at - reading->at >= kShortestWindow) return other_cores_between(*reading, *now, sysconf(_SC_CLK_TCK));
    return std::nullopt;
}

void mark_processor_times() {
    auto now = read_processor_times();
    if (!now) return;
    std::lock_guard lock(g_readings_mutex);
    g_readings.push_back(*now);
    if (g_readings.size() > kKeptReadings) g_readings.pop_front();
}

}  // namespace quillon::llama_runtime
