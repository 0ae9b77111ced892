/*
 * Checks how many threads inference gets: a topology of logical cpus, built by hand or read from a
 * sysfs tree, is reduced to its distinct physical cores, and generation takes its share of that
 * count. The helper numbers cpus by their place in the list, so the ids in the performance and
 * affinity sets of a case point into its own list. The sysfs test reads from a temporary root that
 * holds just the files it writes. The final test takes no topology and looks at the counts pinned
 * for the whole process.
 */
#include "llama_runtime/inference_threads.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace quillon::llama_runtime {
namespace {

// cpus with (package, core) pairs; the same pair twice is one core's two
// hardware threads.
std::vector<LogicalCpu> cpus(std::initializer_list<std::pair<int, int>> cores) {
    std::vector<LogicalCpu> found;
    int cpu = 0;
    // {{0, 0}, {0, 1}, {0, 0}, {0, 1}} makes cpus 0 and 2 the threads of core 0, and cpus 1 and 3
    // those of core 1.
    for (auto [package, core] : cores) found.push_back({cpu++, package, core});
    return found;
}

TEST(InferenceThreads, CountsThePhysicalCoresTheProcessMayUse) {
    struct Case {
        const char* what;
        CpuTopology topology;
        int expected;
    };
    // After the cpus come the performance set and the allowed set. An empty {} sets no limit,
    // while std::set<int>{} allows no cpu at all. With 5, 6 and 7 allowed, no performance cpu is
    // left, so cores 9, 10 and 11 count.
    const Case cases[] = {
        {"one thread per core", {cpus({{0, 0}, {0, 1}, {0, 2}, {0, 3}}), {}, {}}, 4},
        {"two threads per core", {cpus({{0, 0}, {0, 1}, {0, 0}, {0, 1}}), {}, {}}, 2},
        {"two packages with the same core ids", {cpus({{0, 0}, {0, 1}, {1, 0}, {1, 1}}), {}, {}}, 4},
        {"an affinity mask of one core's two threads", {cpus({{0, 0}, {0, 1}, {0, 0}, {0, 1}}), {}, std::set<int>{0, 2}}, 1},
        {"an affinity mask of half the cores", {cpus({{0, 0}, {0, 1}, {0, 2}, {0, 3}}), {}, std::set<int>{2, 3}}, 2},
        // A hybrid part: cpus 0-3 are two performance cores with two threads
        // each, cpus 4-7 four efficiency cores.
        {"performance cores only",
         {cpus({{0, 0}, {0, 0}, {0, 4}, {0, 4}, {0, 8}, {0, 9}, {0, 10}, {0, 11}}), std::set<int>{0, 1, 2, 3}, {}},
         2},
        {"efficiency cores when no performance core is allowed",
         {cpus({{0, 0}, {0, 0}, {0, 4}, {0, 4}, {0, 8}, {0, 9}, {0, 10}, {0, 11}}), std::set<int>{0, 1, 2, 3},
          std::set<int>{5, 6, 7}},
         3},
        {"nothing allowed still computes", {cpus({{0, 0}}), {}, std::set<int>{}}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(physical_core_count(c.topology), c.expected) << c.what;
}

TEST(InferenceThreads, ParsesKernelCpuLists) {
    EXPECT_EQ(parse_cpu_list("0-3,8,10-11\n"), (std::set<int>{0, 1, 2, 3, 8, 10, 11}));
    EXPECT_EQ(parse_cpu_list("5"), (std::set<int>{5}));
    EXPECT_EQ(parse_cpu_list(""), (std::set<int>{}));
    // Malformed text gives nullopt, not the empty set of an empty list, even where a part such as
    // the 1 in "1,,2" could be read.
    for (const char* bad : {"3-1", "a", "1,,2", "-1", "1-"}) EXPECT_EQ(parse_cpu_list(bad), std::nullopt) << bad;
}

TEST(InferenceThreads, ReadsTheTopologyFromSysfs) {
    testing::TempDir root;
    const auto cpu_dir = root.path() / "devices/system/cpu";
    testing::write_file(cpu_dir / "online", "0-3\n");
    // Two cores with two threads each; cpu3 has no topology files.
    const int cores[] = {0, 1, 0};
    for (int cpu = 0; cpu < 3; ++cpu) {
        testing::write_file(cpu_dir / ("cpu" + std::to_string(cpu)) / "topology/physical_package_id", "0\n");
        testing::write_file(cpu_dir / ("cpu" + std::to_string(cpu)) / "topology/core_id",
                            std::to_string(cores[cpu]) + "\n");
    }
    auto topology = read_cpu_topology(root.path());
    EXPECT_EQ(topology.cpus.size(), 4u);
    EXPECT_FALSE(topology.performance.has_value());
    EXPECT_EQ(physical_core_count(topology), 3) << "cpu3 counts as a core of its own";

    testing::write_file(root.path() / "devices/cpu_core/cpus", "0,2\n");
    topology = read_cpu_topology(root.path());
    EXPECT_EQ(topology.performance, (std::set<int>{0, 2}));
    // Only cpu0 and cpu2 remain, both on core 0.
    EXPECT_EQ(physical_core_count(topology), 1);
}

TEST(InferenceThreads, GenerationLeavesOneCoreFree) {
    struct Case {
        std::int32_t cores, expected;
    };
    // One or two cores are used whole; the reduction starts at three, which give 2.
    for (const Case& c : {Case{1, 1}, Case{2, 2}, Case{3, 2}, Case{4, 3}, Case{8, 7}, Case{15, 14}, Case{16, 15},
                          Case{32, 31}})
        EXPECT_EQ(generation_threads_for(c.cores), c.expected) << c.cores;
}

TEST(InferenceThreads, TheTestsPinTheirCount) {
    // CTest sets the variable for every test, so that a parallel run does not
    // oversubscribe the processor.
    EXPECT_EQ(inference_thread_count(), 4);
    // The pinned count is taken as it is, not lowered to 3 as four cores would be.
    EXPECT_EQ(generation_thread_count(), 4);
}

}  // namespace
}  // namespace quillon::llama_runtime
