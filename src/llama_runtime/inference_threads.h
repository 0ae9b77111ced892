#pragma once

// How many threads llama.cpp computes with. Its own default is a fixed four,
// which leaves most of a desktop processor idle; prompt evaluation scales
// with the cores it is given up to the machine's physical cores, while extra
// hyper-threads on a core only compete for the same arithmetic units, and on
// hybrid processors the efficiency cores hold the performance cores back
// (ggml's threads wait for the slowest at every step).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::llama_runtime {

// Overrides the choice when set to a positive number: for machines where the
// measurement says otherwise, and for the tests, which pin a small count so
// that a parallel test run does not oversubscribe the processor.
inline constexpr const char* kInferenceThreadsVariable = "QUILLON_INFERENCE_THREADS";

// One logical processor as the kernel describes it.
struct LogicalCpu {
    int cpu = 0;
    int package = 0;  // physical_package_id
    int core = 0;     // core_id, unique within its package
};

// What the choice is made from.
struct CpuTopology {
    std::vector<LogicalCpu> cpus;                 // every online processor
    std::optional<std::set<int>> performance;     // the performance cores' processors of a hybrid part
    std::optional<std::set<int>> allowed;         // the process's affinity mask; none: all
};

// The number of distinct physical cores among the allowed processors,
// counting only performance cores when the processor is hybrid and some of
// them are allowed. At least 1.
int physical_core_count(const CpuTopology& topology);

// The whole text of a small file the kernel writes (sysfs, /proc); none
// when it cannot be read.
std::optional<std::string> read_kernel_text(const std::filesystem::path& path);

// The processors the calling thread may run on; none when the kernel does
// not say.
std::optional<std::set<int>> affinity_of_this_thread();

// Parses a kernel CPU list such as "0-7,16,18-19"; none when malformed.
std::optional<std::set<int>> parse_cpu_list(std::string_view text);

// Reads the topology from a sysfs tree (normally "/sys") and the calling
// thread's affinity mask. Processors without topology files count as cores
// of their own.
CpuTopology read_cpu_topology(const std::filesystem::path& sys_root = "/sys");

// The thread count of prompt evaluation (batches of tokens) in chat and
// embedding contexts: the variable when it holds a positive number,
// otherwise the physical cores of this machine. Read once per process.
std::int32_t inference_thread_count();

// The thread count of generating one token at a time: the variable when it
// holds a positive number, otherwise generation_threads_for(the physical
// cores). Generation is bound by memory bandwidth and takes a step per
// token, so it gains little from the last cores and loses most when one of
// them is busy elsewhere (the window drawing the answer, any other program):
// every thread waits for the slowest at every step.
std::int32_t generation_thread_count();

// All cores up to two; otherwise all but one, left for the window.
std::int32_t generation_threads_for(std::int32_t physical_cores);

}  // namespace quillon::llama_runtime
