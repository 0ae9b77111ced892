/*
 * Runs child programs and supplies the small helpers the benchmarks build on. Failures travel in
 * two ways: the constructors that acquire a resource throw std::system_error, while running a
 * program or writing a file returns an error in its Result. Running a program goes through a fixed
 * sequence: set up the pipe, describe the child's descriptors and directory, spawn, drain the
 * output, then reap the child. No state is shared between calls.
 */
#include "bench/bench_support.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "storage/file_ops.h"

namespace quillon::bench {

namespace fs = std::filesystem;

namespace {

// Ties the action list's lifetime to a scope, so the early error returns in run_program release it
// too. Copying is disabled because two owners would destroy the same list.
class SpawnFileActions {
public:
    SpawnFileActions() {
        // The posix_spawn family returns the error number instead of setting errno, so rc is what
        // gets reported.
        if (int rc = ::posix_spawn_file_actions_init(&m_actions); rc != 0)
            throw std::system_error(rc, std::generic_category(), "posix_spawn_file_actions_init");
    }
    ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&m_actions); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;

    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

std::string read_text_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// out may change even on failure: "12x" stores 12 and "0" stores 0, yet both return false. Empty
// text, a sign and a value too large for 64 bits are refused by from_chars.
bool parse_count(std::string_view text, std::uint64_t& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size() && out > 0;
}

OptionArgument split_option(std::string_view argument) {
    const std::size_t equals = argument.find('=');
    // Without '=', equals is npos and substr gives the whole argument as the name. "--dir=a=b"
    // gives "--dir" and "a=b".
    return {argument.substr(0, equals),
            equals == std::string_view::npos ? std::string_view() : argument.substr(equals + 1)};
}

WorkDir::WorkDir(const fs::path& parent) {
    std::string pattern = (parent / "quillon-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real directory name afterwards.
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp(" + pattern + ")");
    m_path = pattern;
}

WorkDir::~WorkDir() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

Result<std::string> run_program(const fs::path& program, const std::vector<std::string>& args,
                                const std::optional<fs::path>& stderr_log, const std::optional<fs::path>& working_dir) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return make_error("pipe2: " + storage::os_error_text(errno));
    // Both ends get an owner at once, so every return below closes them.
    UniqueFd read_end(pipe_fds[0]);
    UniqueFd write_end(pipe_fds[1]);

    SpawnFileActions actions;
    // dup2 clears close-on-exec on the copy, so only stdout reaches the child.
    if (int rc = ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO); rc != 0)
        return make_error("posix_spawn_file_actions_adddup2: " + storage::os_error_text(rc));
    if (stderr_log) {
        if (int rc = ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, stderr_log->c_str(),
                                                        O_WRONLY | O_CREAT | O_TRUNC, 0644);
            rc != 0)
            return make_error("posix_spawn_file_actions_addopen: " + storage::os_error_text(rc));
    }

    // File actions run in the order they were added. The log is opened before the directory
    // changes, so a relative stderr_log is resolved against the caller's directory, but a relative
    // program path against working_dir.
    if (working_dir) {
        if (int rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), working_dir->c_str()); rc != 0)
            return make_error("posix_spawn_file_actions_addchdir_np: " + storage::os_error_text(rc));
    }

    std::string name = program.filename().string();
    // argv needs writable char pointers. They point into name and owned, which must stay
    // unmodified until the spawn returns.
    std::vector<std::string> owned = args;
    std::vector<char*> argv{name.data()};
    for (auto& arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (int rc = ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ); rc != 0)
        return make_error(program.string() + ": " + storage::os_error_text(rc));
    // While this process holds a write end, read never reports end of file and the loop below
    // would hang.
    write_end.close();

    std::string output;
    std::array<char, 4096> buffer;
    // Draining comes before waitpid because a child that fills the pipe blocks until someone
    // reads.
    while (true) {
        const ssize_t got = ::read(read_end.get(), buffer.data(), buffer.size());
        if (got > 0) {
            output.append(buffer.data(), static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return make_error("waitpid: " + storage::os_error_text(errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return output;
    std::string how = WIFEXITED(status) ? name + " exited with status " + std::to_string(WEXITSTATUS(status))
                                        : name + " ended by signal " + std::to_string(WTERMSIG(status));
    if (stderr_log) {
        std::string log = read_text_file(*stderr_log);
        // Keeps the last 2000 bytes: a log of 5000 loses its first 3000.
        if (log.size() > 2000) log = "..." + log.substr(log.size() - 2000);
        how += "; its log ends with:\n" + log;
    }
    return make_error(how);
}

runtime::ShellConfig bench_config() {
    runtime::ShellConfig config;
    config.product_name = "Quillon Almanar";
    config.version = "bench";
    config.identifier = "ru.quillon.almanar.bench";
    return config;
}

std::string pasted_contract(unsigned kilobytes) {
    static const char* clauses[] = {
        "Арендатор обязуется вносить арендную плату не позднее пятого числа каждого месяца путём перевода на счёт "
        "Арендодателя. ",
        "При просрочке платежа более чем на десять дней Арендодатель вправе начислить пени в размере одной десятой "
        "процента от суммы долга за каждый день просрочки. ",
        "Арендодатель вправе посещать квартиру для проверки её состояния не чаще одного раза в месяц, предупредив "
        "Арендатора не менее чем за сутки. ",
        "Договор может быть расторгнут досрочно по требованию любой из сторон с письменным уведомлением другой "
        "стороны не менее чем за тридцать дней. ",
    };
    std::string text = "Вот договор аренды, который мне дали подписать:\n\n";
    // Size is counted in bytes, and whole clauses are added until the target is reached, so the
    // text can run slightly over. Item 1 takes clauses[1], and item 4 wraps to clauses[0].
    for (int item = 1; text.size() < kilobytes * 1024u; ++item)
        text += std::to_string(item) + ". " + clauses[item % 4] + "\n";
    text += "\nМогут ли меня выселить, если я задержу оплату на две недели?";
    return text;
}

// Sorts its own copy; values must not be empty. For {3, 1, 2, 10} middle is 2 and the result is (2
// + 3) / 2 = 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Opening truncates the file first, so a failed write leaves the old content gone.
Result<void> write_text_file(const std::filesystem::path& path, std::string_view text) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return storage::file_error("create", path, storage::os_error_text(errno));
    if (auto written = storage::write_all(fd.get(), text); !written) return storage::file_error("write", path, written.error());
    return {};
}

}  // namespace quillon::bench
