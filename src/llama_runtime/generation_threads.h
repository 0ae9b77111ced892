#pragma once

// How many threads generate the tokens of one answer. Generation is bound by
// memory bandwidth, and every thread waits for the slowest at every token:
// on an idle machine all cores give the most (on 8 cores, ~3B model: 57.6
// t/s against 50.6 with seven), but when anything else holds one of them
// (another program, the window drawing the answer) the last thread stalls
// every step and the speed collapses (0.25 t/s), while all but one keep
// theirs (50.4). So an answer begins on all but one core, measures its
// tokens, then moves to all cores when the machine's other work left them
// free, and back for the rest of the answer as soon as a token shows that
// one of them is taken.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace quillon::llama_runtime {

// The choice for one answer, fed with each token's decode time.
class GenerationThreadChoice {
public:
    // Tokens timed on the fewer threads before all of them are tried: their
    // median is what the others are compared with.
    static constexpr std::size_t kReferenceTokens = 8;
    // A token on all threads slower than this many reference medians means a
    // core is taken: the rest of the answer stays on the fewer threads.
    static constexpr double kStallFactor = 2.0;
    // After this many tokens on all threads their median must beat the
    // reference, or the answer goes back to the fewer threads.
    static constexpr std::size_t kTrialTokens = 16;
    // Work of other processes, in cores, up to which all cores are tried.
    static constexpr double kIdleOtherCores = 0.5;

    // fewer and all threads; all are never tried when they are not more
    // than fewer, or when other processes kept other_cores of the
    // processor busy of late (more than kIdleOtherCores, or unknown).
    GenerationThreadChoice(std::int32_t fewer, std::int32_t all, std::optional<double> other_cores);

    // The thread count for the next token.
    std::int32_t threads() const;

    // How long the decode of the last token took, on threads().
    void token_took(std::chrono::nanoseconds time);

private:
    enum class Phase { reference, trial, all_kept, fewer_kept };

    std::int32_t m_fewer;
    std::int32_t m_all;
    Phase m_phase;
    std::vector<std::int64_t> m_reference;  // decode times on the fewer threads, ns
    std::vector<std::int64_t> m_trial;      // and on all of them
    std::int64_t m_reference_median = 0;
};

// The processor's busy time, per allowed processor and in total, and this
// process's own, as the kernel counts them (clock ticks).
struct ProcessorTimes {
    std::uint64_t busy_ticks = 0;  // of the allowed processors, every process
    std::uint64_t own_ticks = 0;   // of this process, on any processor
    std::chrono::steady_clock::time_point at;
};

// The busy ticks of the processors in allowed (all when none) from the
// text of /proc/stat; none when malformed.
std::optional<std::uint64_t> busy_ticks_of(std::string_view proc_stat, const std::optional<std::set<int>>& allowed);
// The user and system ticks of a process from the text of its
// /proc/PID/stat; none when malformed.
std::optional<std::uint64_t> own_ticks_of(std::string_view process_stat);

// Reads both now; none where /proc cannot be read.
std::optional<ProcessorTimes> read_processor_times();

// How many cores other processes kept busy on average between two readings.
double other_cores_between(const ProcessorTimes& before, const ProcessorTimes& after, long ticks_per_second);

// The process's measure of other work: the cores other processes kept busy
// since the newest reading marked at least a quarter of a second ago (none
// when there is none). An answer marks one as it begins and as its tokens
// end, so that the measure spans its own rewrite and prompt, or, for a
// prepared one, the preparation and the wait for Send. Thread-safe.
std::optional<double> other_cores_of_late();
// Takes a reading for other_cores_of_late (the latest four are kept).
void mark_processor_times();

}  // namespace quillon::llama_runtime
