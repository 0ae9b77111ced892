// Costs that a user meets at every save and at every window start, each
// beside a reference measured in the same run, so that the ratio (not the
// absolute time, which depends on the disk and the machine) is the result:
//
// - a durable record save (flushed before and after the rename) against the
//   same write and rename without any flush;
// - serving the embedded interface (Brotli decompression included) against
//   copying the same bytes from memory.

#include <cstring>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "generated/embedded_interface.h"
#include "storage/atomic_file.h"
#include "window/asset_response.h"

namespace {

namespace fs = std::filesystem;

// About the size of a conversations file after a few weeks of use.
const std::string kRecord(128 * 1024, 'x');

fs::path bench_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("quillon-bench-" + std::to_string(getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

void BM_SaveRecordDurable(benchmark::State& state) {
    const auto target = bench_dir() / "conversations.json";
    for (auto _ : state) {
        auto saved = quillon::storage::save_record_text(target, kRecord);
        if (!saved) state.SkipWithError(saved.error().c_str());
    }
}
BENCHMARK(BM_SaveRecordDurable)->Unit(benchmark::kMicrosecond);

void BM_SaveRecordReferenceWithoutFlush(benchmark::State& state) {
    const auto target = bench_dir() / "reference.json";
    const auto temporary = bench_dir() / "reference.json.tmp";
    for (auto _ : state) {
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0 || ::write(fd, kRecord.data(), kRecord.size()) != static_cast<ssize_t>(kRecord.size()))
            state.SkipWithError("write failed");
        ::close(fd);
        ::rename(temporary.c_str(), target.c_str());
    }
}
BENCHMARK(BM_SaveRecordReferenceWithoutFlush)->Unit(benchmark::kMicrosecond);

void BM_ServeWholeInterface(benchmark::State& state) {
    const auto& assets = quillon::generated::embedded_interface();
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& file : assets.files()) {
            auto response = quillon::window::serve_asset(assets, file.path);
            bytes += response.body.size();
            benchmark::DoNotOptimize(response.body.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ServeWholeInterface)->Unit(benchmark::kMicrosecond);

void BM_ServeReferenceMemoryCopy(benchmark::State& state) {
    const auto& assets = quillon::generated::embedded_interface();
    std::string raw;
    for (const auto& file : assets.files()) raw += quillon::window::decompress(file).value();
    std::string copy;
    for (auto _ : state) {
        copy.assign(raw.data(), raw.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_ServeReferenceMemoryCopy)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(bench_dir(), ec);
    return 0;
}
