// The verified model download beside what a careful user would do by hand:
// `curl -o` into a file, then `sha256sum` of it. Both fetch the same
// pseudo-random file from a loopback server in this process, in alternating
// order, several times; the result is the ratio of the medians, because the
// absolute times depend on the disk and the machine.
//
// A second table shows how much this process's peak resident memory grows
// during one download, for two file sizes. The body streams through one
// 64 KiB buffer, so the growth must stay the same however large the file is.
//
// Usage: download_bench [--size-mib=N] [--small-mib=N] [--repetitions=N] [--dir=PATH]

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/dispatcher.h"
#include "app/model_server.h"
#include "app/services.h"
#include "app_state/app_state.h"
#include "bench/bench_support.h"
#include "common/result.h"
#include "common/unique_fd.h"
#include "models/download.h"
#include "models/sha256.h"
#include "storage/file_ops.h"
#include "support/headless_shell.h"
#include "support/model_server.h"

namespace {

namespace fs = std::filesystem;
using namespace quillon;
using bench::median;
using bench::parse_count;
using bench::run_program;
using bench::WorkDir;
using bench::bench_config;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kMaxFileMiB = 1024 * 1024;  // keeps the byte counts far from overflow

struct Options {
    std::uint64_t size_mib = 400;   // the file of the time comparison and the larger memory run
    std::uint64_t small_mib = 100;  // the smaller memory run
    unsigned repetitions = 5;
    std::optional<fs::path> dir;    // where the temporary directory goes; the system's by default
};

constexpr const char* kUsage =
    "usage: download_bench [--size-mib=N] [--small-mib=N] [--repetitions=N] [--dir=PATH]\n"
    "  --size-mib     file size of the time comparison and of the larger memory run (default 400)\n"
    "  --small-mib    file size of the smaller memory run (default 100)\n"
    "  --repetitions  measurements of each side, taken in alternating order (default 5)\n"
    "  --dir          directory for the generated files (default: the system's temporary directory)\n";

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const auto [name, value] = bench::split_option(argv[i]);
        std::uint64_t number = 0;
        if (name == "--size-mib" && parse_count(value, number) && number <= kMaxFileMiB) {
            options.size_mib = number;
        } else if (name == "--small-mib" && parse_count(value, number) && number <= kMaxFileMiB) {
            options.small_mib = number;
        } else if (name == "--repetitions" && parse_count(value, number) && number <= 1000) {
            options.repetitions = static_cast<unsigned>(number);
        } else if (name == "--dir" && !value.empty()) {
            options.dir = fs::path(value);
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// Writes bytes of pseudo-random data to path and gives their SHA-256. The data
// neither compresses nor repeats, so no layer on the way can take a shortcut.
// The file is flushed before returning so that its write-back does not run
// during the measurements; its pages stay in the page cache, and the server
// reads them from there on every side alike.
Result<std::string> write_random_file(const fs::path& path, std::uint64_t bytes, std::uint64_t seed) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return storage::file_error("create", path, storage::os_error_text(errno));
    std::vector<std::uint64_t> words(kMiB / sizeof(std::uint64_t));
    models::Sha256 hash;
    std::uint64_t state = seed;
    for (std::uint64_t written = 0; written < bytes;) {
        // splitmix64: fast, and good enough that the bytes look random.
        for (auto& word : words) {
            std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            word = z ^ (z >> 31);
        }
        const std::size_t block = static_cast<std::size_t>(std::min<std::uint64_t>(kMiB, bytes - written));
        const std::string_view text(reinterpret_cast<const char*>(words.data()), block);
        if (auto ok = storage::write_all(fd.get(), text); !ok) return storage::file_error("write", path, ok.error());
        hash.update({text.data(), text.size()});
        written += block;
    }
    if (auto flushed = storage::flush_to_stable_storage(fd.get()); !flushed)
        return storage::file_error("sync", path, flushed.error());
    return hash.finish_hex();
}

// Flushes and removes a file a measurement left behind, outside the timed
// part, so that neither its write-back nor its removal falls into the next
// measurement.
void discard_output(const fs::path& path) {
    if (UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); fd) (void)storage::flush_to_stable_storage(fd.get());
    std::error_code ec;
    fs::remove(path, ec);
}

// ---- The reference: child processes ----------------------------------------

std::optional<fs::path> find_in_path(std::string_view program) {
    const char* search = std::getenv("PATH");
    std::string_view rest = search ? search : "/usr/bin:/bin";
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty()) {
            fs::path candidate = fs::path(dir) / program;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

struct ReferenceTools {
    fs::path curl;
    fs::path sha256sum;
};

struct ReferenceTimes {
    double curl_seconds = 0;
    double hash_seconds = 0;
    double fsync_seconds = 0;  // not part of the reference; shown beside it
};

// `curl -s -o output url`, then `sha256sum output`, checked against the digest
// the file was generated with.
Result<ReferenceTimes> measure_reference(const ReferenceTools& tools, const std::string& url, const fs::path& output,
                                         const std::string& expected_hash) {
    ReferenceTimes times;
    const auto started = Clock::now();
    if (auto fetched = run_program(tools.curl, {"-s", "--fail", "-o", output.string(), url}); !fetched)
        return Error{fetched.error()};
    const auto fetched_at = Clock::now();
    auto summed = run_program(tools.sha256sum, {output.string()});
    const auto summed_at = Clock::now();
    if (!summed) return Error{summed.error()};
    if (!summed->starts_with(expected_hash))
        return make_error("sha256sum gave " + summed->substr(0, 64) + ", expected " + expected_hash);

    // What our download does besides: make the file durable before it counts
    // as installed.
    UniqueFd fd(::open(output.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return storage::file_error("open", output, storage::os_error_text(errno));
    if (auto flushed = storage::flush_to_stable_storage(fd.get()); !flushed)
        return storage::file_error("sync", output, flushed.error());
    const auto flushed_at = Clock::now();

    times.curl_seconds = std::chrono::duration<double>(fetched_at - started).count();
    times.hash_seconds = std::chrono::duration<double>(summed_at - fetched_at).count();
    times.fsync_seconds = std::chrono::duration<double>(flushed_at - summed_at).count();
    return times;
}

// ---- Our side ----------------------------------------------------------------

// A headless application whose model server is the loopback one.
class BenchApp {
public:
    BenchApp(const fs::path& root, const testing::LoopbackModelServer& server)
        : m_shell(bench_config(), runtime::HeadlessPlaces{root / "data", root / "resources", root / "bin"},
                  app::dispatch_command) {
        m_shell.app().manage(std::make_shared<app_state::AppState>());
        app::register_model_server(m_shell.app(), server.base_url());
    }

    // Downloads the small chat model and removes it again, giving the time
    // download_verified took.
    Result<double> measure_download(std::uint64_t expected_bytes) {
        auto request = models::download_request(app::model_services(m_shell.app()),
                                                models::DownloadKind::main(models::ModelTier::Small));
        if (!request) return Error{request.error()};
        const auto started = Clock::now();
        auto installed = models::download_verified(*request);
        const auto finished = Clock::now();
        if (!installed) return Error{installed.error()};
        std::error_code ec;
        const auto size = fs::file_size(*installed, ec);
        if (ec || size != expected_bytes)
            return make_error("installed " + installed->string() + " has " + std::to_string(size) + " bytes");
        discard_output(*installed);
        return std::chrono::duration<double>(finished - started).count();
    }

private:
    runtime::HeadlessShell m_shell;
};

// Serves path as the small chat model, with its digest in the manifest so
// that the hash check runs too.
void serve_model(testing::LoopbackModelServer& server, const fs::path& path, const std::string& hash) {
    server.serve("model-manifest.json", R"({"small-h":")" + hash + R"("})");
    server.serve_file("main-s.gguf", path);
}

// ---- Peak resident memory -------------------------------------------------------

struct MemoryKib {
    std::uint64_t resident = 0;  // VmRSS
    std::uint64_t peak = 0;      // VmHWM
};

// This process's resident and peak resident size from one reading of
// /proc/self/status; none where the file or the fields are missing.
std::optional<MemoryKib> read_memory() {
    std::ifstream status("/proc/self/status");
    std::optional<std::uint64_t> resident;
    std::optional<std::uint64_t> peak;
    std::string line;
    while (std::getline(status, line)) {
        const bool is_resident = line.starts_with("VmRSS:");
        if (!is_resident && !line.starts_with("VmHWM:")) continue;
        const std::size_t digits = line.find_first_of("0123456789");
        if (digits == std::string::npos) return std::nullopt;
        std::uint64_t value = 0;
        if (std::from_chars(line.data() + digits, line.data() + line.size(), value).ec != std::errc())
            return std::nullopt;
        (is_resident ? resident : peak) = value;
    }
    if (!resident || !peak) return std::nullopt;
    return MemoryKib{*resident, *peak};
}

// Linux sets the peak (VmHWM) back to the current resident size when "5" is
// written to clear_refs. False when the reset is refused or did not take, so
// that a stale peak is never reported as this download's.
bool reset_peak_rss() {
    UniqueFd fd(::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC));
    if (!fd || ::write(fd.get(), "5", 1) != 1) return false;
    const auto memory = read_memory();
    return memory && memory->peak <= memory->resident + 1024;
}

struct PeakGrowth {
    std::uint64_t start_kib = 0;  // resident size when the download began
    std::uint64_t peak_kib = 0;   // the highest resident size during it
};

// The peak resident size during one download of bytes; none when the system
// does not offer the counters (the download runs all the same).
Result<std::optional<PeakGrowth>> measure_peak_growth(BenchApp& app, std::uint64_t bytes) {
    const bool counted = reset_peak_rss();
    const auto before = read_memory();
    if (auto done = app.measure_download(bytes); !done) return Error{done.error()};
    const auto after = read_memory();
    if (!counted || !before || !after) return std::optional<PeakGrowth>();
    return std::optional<PeakGrowth>(PeakGrowth{before->peak, std::max(after->peak, before->peak)});
}

void print_peak(const char* label, std::uint64_t mib, const std::optional<PeakGrowth>& growth) {
    if (!growth) {
        std::printf("  %-36s %5llu MiB   not available (no /proc/self/clear_refs)\n", label,
                    static_cast<unsigned long long>(mib));
        return;
    }
    std::printf("  %-36s %5llu MiB   peak RSS %7.2f MiB   growth %+6.2f MiB\n", label,
                static_cast<unsigned long long>(mib), static_cast<double>(growth->peak_kib) / 1024.0,
                static_cast<double>(growth->peak_kib - growth->start_kib) / 1024.0);
}

// ---- Report --------------------------------------------------------------------

void print_row(const char* label, const std::vector<double>& seconds, double mib) {
    const double m = median(seconds);
    const auto [low, high] = std::minmax_element(seconds.begin(), seconds.end());
    std::printf("  %-40s %8.3f s  %9.1f MiB/s   (%.3f .. %.3f s)\n", label, m, mib / m, *low, *high);
}

int fail(const std::string& what) {
    std::fprintf(stderr, "download_bench: %s\n", what.c_str());
    return 1;
}

int run(const Options& options) {
    const WorkDir work_dir(options.dir.value_or(fs::temp_directory_path()));
    const fs::path large_file = work_dir.path() / "large.bin";
    const fs::path small_file = work_dir.path() / "small.bin";
    const fs::path reference_output = work_dir.path() / "curl-output.bin";
    const std::uint64_t large_bytes = options.size_mib * kMiB;
    const std::uint64_t small_bytes = options.small_mib * kMiB;

    std::printf("Generating %llu MiB and %llu MiB of pseudo-random data in %s ...\n",
                static_cast<unsigned long long>(options.size_mib), static_cast<unsigned long long>(options.small_mib),
                work_dir.path().c_str());
    std::fflush(stdout);
    auto large_hash = write_random_file(large_file, large_bytes, 1);
    if (!large_hash) return fail(large_hash.error());
    auto small_hash = write_random_file(small_file, small_bytes, 2);
    if (!small_hash) return fail(small_hash.error());

    std::optional<ReferenceTools> tools;
    const auto curl = find_in_path("curl");
    const auto sha256sum = find_in_path("sha256sum");
    if (curl && sha256sum) {
        tools = ReferenceTools{*curl, *sha256sum};
    } else {
        const char* missing = !curl && !sha256sum ? "curl and sha256sum" : !curl ? "curl" : "sha256sum";
        std::printf("%s not found in PATH: the reference (curl -o, then sha256sum) is skipped.\n", missing);
    }

    testing::LoopbackModelServer server;
    BenchApp app(work_dir.path(), server);

    // The first download of the process also sets up libcurl and OpenSSL and
    // faults in its buffers for the first time; it is shown apart, and it
    // keeps that one-time work out of the times below.
    serve_model(server, small_file, *small_hash);
    auto first_growth = measure_peak_growth(app, small_bytes);
    if (!first_growth) return fail(first_growth.error());

    serve_model(server, large_file, *large_hash);
    const std::string url = server.base_url() + "main-s.gguf";
    // Untimed, so that the first round is no different from the others.
    if (auto warm = app.measure_download(large_bytes); !warm) return fail(warm.error());

    std::vector<double> ours;
    std::vector<double> reference;
    std::vector<double> curl_only;
    std::vector<double> reference_durable;
    for (unsigned i = 0; i < options.repetitions; ++i) {
        // The order flips every round so that any drift (page cache, disk
        // write-back, CPU clocks) weighs on both sides alike.
        for (int side = 0; side < 2; ++side) {
            const bool ours_now = (side == 0) == (i % 2 == 0);
            if (ours_now) {
                auto seconds = app.measure_download(large_bytes);
                if (!seconds) return fail(seconds.error());
                ours.push_back(*seconds);
            } else if (tools) {
                auto times = measure_reference(*tools, url, reference_output, *large_hash);
                discard_output(reference_output);
                if (!times) return fail(times.error());
                reference.push_back(times->curl_seconds + times->hash_seconds);
                curl_only.push_back(times->curl_seconds);
                reference_durable.push_back(times->curl_seconds + times->hash_seconds + times->fsync_seconds);
            }
        }
    }

    const double mib = static_cast<double>(options.size_mib);
    std::printf("\nDownload of %llu MiB from a loopback HTTP server, median of %u, alternating order\n",
                static_cast<unsigned long long>(options.size_mib), options.repetitions);
    std::printf("  %-40s %10s  %15s   %s\n", "", "median", "throughput", "(min .. max)");
    print_row("ours: download_verified", ours, mib);
    if (tools) {
        print_row("reference: curl -o, then sha256sum", reference, mib);
        print_row("  of which curl -o alone", curl_only, mib);
        print_row("reference, then fsync of the file", reference_durable, mib);
        const double ratio = median(ours) / median(reference);
        std::printf("\n  ours / reference (curl + sha256sum)     %6.2f   goal: <= 1.00 (%s)\n", ratio,
                    ratio <= 1.0 ? "met" : "not met");
        std::printf("  ours / curl -o alone                    %6.2f   for information\n",
                    median(ours) / median(curl_only));
        std::printf("  ours / reference with fsync             %6.2f   for information: ours also fsyncs\n",
                    median(ours) / median(reference_durable));
    }

    std::printf("\nPeak resident memory of this process during one download (VmHWM after clear_refs);\n"
                "the loopback server runs in this process too, but streams the file from disk in small blocks\n");
    print_peak("first download (libcurl set-up too)", options.small_mib, *first_growth);
    serve_model(server, small_file, *small_hash);
    auto small_growth = measure_peak_growth(app, small_bytes);
    if (!small_growth) return fail(small_growth.error());
    print_peak("later download", options.small_mib, *small_growth);
    serve_model(server, large_file, *large_hash);
    auto large_growth = measure_peak_growth(app, large_bytes);
    if (!large_growth) return fail(large_growth.error());
    print_peak("later download", options.size_mib, *large_growth);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return quillon::bench::benchmark_main(argc, argv, "download_bench", kUsage, parse_options, run);
}
