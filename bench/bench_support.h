#pragma once

// What the benchmarks share: their option syntax, a temporary working
// directory, running a reference program without a shell, the headless
// application's configuration, and medians.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "runtime/shell_config.h"

namespace quillon::bench {

// A positive decimal count, the whole text.
bool parse_count(std::string_view text, std::uint64_t& out);

// "--name=value" split at the first '='; the value is empty without one.
struct OptionArgument {
    std::string_view name;
    std::string_view value;
};
OptionArgument split_option(std::string_view argument);

// A fresh directory below parent, removed with its contents when this ends,
// so that no run leaves its large files behind.
class WorkDir {
public:
    explicit WorkDir(const std::filesystem::path& parent);
    ~WorkDir();
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Runs program with args (no shell in between, so no argument is ever
// reinterpreted) and gives what it wrote to stdout. Its stderr stays ours, or
// goes to stderr_log when one is given, and then the end of that log is part
// of the error when the program fails. The error names the program and how
// it failed or ended. The program runs in working_dir when one is given.
Result<std::string> run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                                const std::optional<std::filesystem::path>& stderr_log = std::nullopt,
                                const std::optional<std::filesystem::path>& working_dir = std::nullopt);

// Writes text to path, replacing what was there. Fails with the file error
// texts ("create({path}): …", "write({path}): …").
Result<void> write_text_file(const std::filesystem::path& path, std::string_view text);

// The headless application of a benchmark.
runtime::ShellConfig bench_config();

double median(std::vector<double> values);

// A flat lease's clauses pasted whole, about kilobytes long, with the
// person's question at its end: the long question of the benchmarks.
std::string pasted_contract(unsigned kilobytes);

// A benchmark's main: parse(argc, argv) gives its options or nothing, which
// prints the usage and ends with status 2; then run(options) gives the exit
// status, and an exception that escapes it ends with its message, prefixed by
// the benchmark's name, and status 1.
template <class Parse, class Run>
int benchmark_main(int argc, char** argv, const char* name, const char* usage, Parse&& parse, Run&& run) {
    const auto options = parse(argc, argv);
    if (!options) {
        std::fputs(usage, stderr);
        return 2;
    }
    try {
        return run(*options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", name, error.what());
        return 1;
    }
}

}  // namespace quillon::bench
