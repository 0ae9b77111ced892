// Installing a model file of the person's own beside what they would do by
// hand: `cp` of the file, `sync` of the copy (the import flushes its file to
// the disk before it renames it into place), then `sha256sum` of the copy. Both work on the same
// pseudo-random file (2 GiB unless told otherwise) in alternating order,
// several times, with the page cache dropped for neither; the result is the
// ratio of the medians, because the absolute times depend on the disk. The
// import's progress is counted too: how often the page would hear of it.
//
// Usage: model_import_bench [--size-mib=N] [--repetitions=N] [--dir=PATH]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "models/model_file_import.h"

namespace {

using namespace quillon;
using Clock = std::chrono::steady_clock;

struct Options {
    std::uint64_t size_mib = 2048;
    std::uint64_t repetitions = 3;
    std::filesystem::path dir = std::filesystem::temp_directory_path();
};

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const auto [name, value] = bench::split_option(argv[i]);
        if (name == "--size-mib" && bench::parse_count(value, options.size_mib)) continue;
        if (name == "--repetitions" && bench::parse_count(value, options.repetitions)) continue;
        if (name == "--dir" && !value.empty()) {
            options.dir = std::string(value);
            continue;
        }
        return std::nullopt;
    }
    return options;
}

// Bytes no file system can deduplicate or compress away.
void write_random_file(const std::filesystem::path& path, std::uint64_t size_mib) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));
    for (std::uint64_t i = 0; i < size_mib; ++i) {
        for (auto& word : block) word = random();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * sizeof(block[0])));
    }
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int run(const Options& options) {
    bench::WorkDir work(options.dir);
    const auto chosen = work.path() / "own.gguf";
    write_random_file(chosen, options.size_mib);
    const std::uint64_t size = std::filesystem::file_size(chosen);

    std::vector<double> ours, by_hand;
    std::uint64_t progress_calls = 0;
    std::string method;
    for (std::uint64_t round = 0; round < options.repetitions; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool our_turn = (turn == 0) == (round % 2 == 0);
            std::filesystem::remove(work.path() / "model-s.gguf");
            std::filesystem::remove(work.path() / "copy.gguf");
            const auto start = Clock::now();
            if (our_turn) {
                std::uint64_t calls = 0;
                models::ModelFileImport request;
                request.chosen = chosen;
                request.destination = work.path() / "model-s.gguf";
                request.source_record = work.path() / "model-s.source";
                request.expected_size = size;
                request.progress = [&](std::uint64_t, std::uint64_t) { ++calls; };
                auto installed = models::install_model_file(request);
                if (!installed) throw std::runtime_error(installed.error());
                ours.push_back(seconds_since(start));
                progress_calls = calls;
                method = installed->method == models::InstallMethod::Reflink ? "reflink" : "copy";
            } else {
                auto copied = bench::run_program("/usr/bin/cp", {chosen.string(), (work.path() / "copy.gguf").string()});
                if (!copied) throw std::runtime_error(copied.error());
                auto synced = bench::run_program("/usr/bin/sync", {(work.path() / "copy.gguf").string()});
                if (!synced) throw std::runtime_error(synced.error());
                auto hashed = bench::run_program("/usr/bin/sha256sum", {(work.path() / "copy.gguf").string()});
                if (!hashed) throw std::runtime_error(hashed.error());
                by_hand.push_back(seconds_since(start));
            }
        }
    }
    const double mib = static_cast<double>(size) / (1 << 20);
    const double ours_median = bench::median(ours), by_hand_median = bench::median(by_hand);
    std::printf("file: %.0f MiB, %llu rounds, method: %s\n", mib, static_cast<unsigned long long>(options.repetitions),
                method.c_str());
    std::printf("%-34s %10s %10s\n", "", "median s", "MiB/s");
    std::printf("%-34s %10.2f %10.0f\n", "install_model_file (copy+hash)", ours_median, mib / ours_median);
    std::printf("%-34s %10.2f %10.0f\n", "cp, sync, then sha256sum", by_hand_median, mib / by_hand_median);
    std::printf("ratio ours / by hand: %.2f\n", ours_median / by_hand_median);
    std::printf("progress told %llu times (once per %llu MiB and at the end)\n",
                static_cast<unsigned long long>(progress_calls),
                static_cast<unsigned long long>(models::kProgressStepBytes >> 20));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return bench::benchmark_main(argc, argv, "model_import_bench",
                                 "usage: model_import_bench [--size-mib=N] [--repetitions=N] [--dir=PATH]\n", parse, run);
}
