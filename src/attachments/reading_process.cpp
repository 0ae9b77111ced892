/*
 * Reads a document in a child process, so that a crash while parsing ends the child and becomes an
 * error message here. read_document_apart opens the file, spawns the reader with the file as
 * standard input and a pipe as standard output, and collects what arrives until the pipe closes.
 * serve_document_reading is the child's half. The two speak in lines of JSON, each an object with
 * one key (progress, page, document or error), so write_line's callers and take_line must change
 * together.
 */
#include "attachments/reading_process.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/unique_fd.h"

extern char** environ;

namespace quillon::attachments {

namespace {

// More than any document within the limits gives (300 pages of text); a
// reader that writes more is not reading a document.
constexpr std::size_t kMaxReaderOutputBytes = std::size_t{512} << 20;
// How often a running reader is checked for a stop.
constexpr int kStopCheckMilliseconds = 50;

// These names travel between the two processes, and both directions of the lookup use this one
// table. A new format needs a row here: without one it would be sent as "text".
constexpr std::array<std::pair<DocumentFormat, std::string_view>, 5> kFormatNames{{
    {DocumentFormat::pdf, "pdf"},
    {DocumentFormat::docx, "docx"},
    {DocumentFormat::odt, "odt"},
    {DocumentFormat::text, "text"},
    {DocumentFormat::image, "image"},
}};

std::string_view format_name(DocumentFormat format) {
    for (const auto& [value, name] : kFormatNames)
        if (value == format) return name;
    return "text";
}

std::optional<DocumentFormat> format_named(std::string_view name) {
    for (const auto& [value, known] : kFormatNames)
        if (known == name) return value;
    return std::nullopt;
}

// For failures of the reading process itself; a refusal that the reader words on its own is passed
// on without this wrapping.
std::string reader_failed(std::string_view name, const std::string& details) {
    return "Документ " + quoted_name(name) +
           " не удалось прочитать: на нём сбилась программа чтения документов; сохраните его заново (например, "
           "распечатайте в PDF) и прикрепите снова.\nПодробности: " +
           details;
}

// Takes a raw waitpid status. A clean exit can land here too: a reader that sends no document line
// and returns 0 gives "the reader exited with status 0 without a result".
std::string how_it_ended(int status) {
    if (WIFSIGNALED(status))
        return "the reader ended by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
               ")";
    if (WIFEXITED(status))
        return "the reader exited with status " + std::to_string(WEXITSTATUS(status)) + " without a result";
    return "the reader ended without a result";
}

// The reader's process: killed and reaped on every path that does not wait
// for it to end by itself.
class ReaderProcess {
public:
    explicit ReaderProcess(pid_t pid) : m_pid(pid) {}
    ReaderProcess(const ReaderProcess&) = delete;
    ReaderProcess& operator=(const ReaderProcess&) = delete;
    ~ReaderProcess() {
        // After wait() the pid is -1 and nothing is sent: the system may already have given a
        // reaped number to another process.
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        (void)wait();
    }
    // Waits for the process to end; its status.
    int wait() {
        int status = 0;
        // A signal handled in this process can interrupt waitpid; giving up then would leave the
        // child unreaped.
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        return status;
    }

private:
    pid_t m_pid;
};

// posix_spawn's file actions, destroyed on every path.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&m_actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&m_actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

// What the reader said, line by line.
struct ReaderOutput {
    // Pages pile up here as they come and join the document only once the reader has ended well.
    std::vector<rag::PageText> pages;
    std::optional<ReadDocument> document;
    std::optional<std::string> error;
};

// One line of the reader's output into output; false when it is not one of
// the reader's lines.
bool take_line(std::string_view line, ReaderOutput& output, const ReadControl& control) {
    // With exceptions off, malformed text parses to a discarded value, which is not an object and
    // so fails the next check.
    const nlohmann::json message = nlohmann::json::parse(line, nullptr, false);
    if (!message.is_object() || message.size() != 1) return false;
    try {
        if (const auto progress = message.find("progress"); progress != message.end()) {
            if (!progress->is_array() || progress->size() != 2) return false;
            // Runs on the caller's thread, inside the loop that drains the pipe, so a slow
            // callback holds up the reading.
            if (control.progress) control.progress(progress->at(0).get<std::size_t>(), progress->at(1).get<std::size_t>());
        } else if (const auto page = message.find("page"); page != message.end()) {
            // Filled completely before it is added, so a line with a missing or mistyped field
            // leaves no partial page behind.
            rag::PageText text;
            text.text = page->at("text").get<std::string>();
            text.heading_offsets = page->at("headings").get<std::vector<std::size_t>>();
            text.recognized = page->at("recognized").get<bool>();
            output.pages.push_back(std::move(text));
        } else if (const auto document = message.find("document"); document != message.end()) {
            const auto format = format_named(document->at("format").get<std::string>());
            if (!format) return false;
            ReadDocument read;
            read.format = *format;
            read.size = document->at("size").get<std::uintmax_t>();
            read.sha256 = document->at("sha256").get<std::string>();
            output.document = std::move(read);
        } else if (const auto error = message.find("error"); error != message.end()) {
            output.error = error->get<std::string>();
        } else {
            return false;
        }
    } catch (const nlohmann::json::exception&) {
        // Reached when at() finds no such key or get() meets another type, for example a "page"
        // without "headings".
        return false;
    }
    return true;
}

void write_line(const nlohmann::json& message) {
    // dump escapes line feeds inside strings, so a message is always one line, and replaces
    // invalid UTF-8 where it would otherwise throw. The flush below is needed because stdout on a
    // pipe is buffered, and progress would arrive late.
    const std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // A parent that is gone wants nothing more.
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) std::_Exit(1);
}

}  // namespace

Result<ReadDocument> read_document_apart(const std::filesystem::path& reader, const std::filesystem::path& path,
                                         std::string_view name, const ReadControl& control) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // A file that does not open (gone, not allowed, a folder) is refused in
    // this process, with read_document's own sentence for it.
    if (!file) return read_document(path, name, control);
    std::array<int, 2> pipe_ends{};
    if (::pipe2(pipe_ends.data(), O_CLOEXEC) != 0)
        return make_error(reader_failed(name, std::string("pipe2: ") + std::strerror(errno)));
    UniqueFd from_reader(pipe_ends[0]);
    UniqueFd to_parent(pipe_ends[1]);

    SpawnActions actions;
    // Both descriptors are close-on-exec, but the copies dup2 makes are not, so just the copies on
    // 0 and 1 outlive the exec.
    posix_spawn_file_actions_adddup2(actions.get(), file.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), to_parent.get(), STDOUT_FILENO);
    // The libraries' own chatter (Tesseract's notes on resolution) is not the
    // person's to see.
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Nothing else of the program's open files goes with it.
    posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
    // argv points into these two strings, so they must outlive the spawn; name is a view and need
    // not end in a zero byte.
    const std::string program = reader.string();
    const std::string argument(name);
    std::array<char*, 3> argv{const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
    pid_t pid = -1;
    // posix_spawn returns its error number, hence strerror(spawned) and not errno.
    if (const int spawned = ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
        spawned != 0)
        return make_error(reader_failed(name, "posix_spawn(" + program + "): " + std::strerror(spawned)));
    // From here on, each early return kills and reaps the child through this object's destructor.
    ReaderProcess process(pid);
    file.close();
    // While this process holds a write end, read would never report the end of the output and the
    // loop would not finish.
    to_parent.close();

    ReaderOutput output;
    std::string pending;
    std::array<char, 1 << 16> chunk{};
    std::size_t total = 0;
    for (;;) {
        // Checked on every pass; as poll waits at most 50 ms, a stop is noticed soon even when the
        // reader is silent.
        if (control.stop && control.stop->load()) return make_error(std::string(kReadingStopped));
        pollfd ready{from_reader.get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, kStopCheckMilliseconds);
        if (polled < 0 && errno != EINTR) return make_error(reader_failed(name, std::string("poll: ") + std::strerror(errno)));
        // Zero is a timeout and a negative value here an interrupted call; both go back to the
        // stop check.
        if (polled <= 0) continue;
        const ssize_t got = ::read(from_reader.get(), chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return make_error(reader_failed(name, std::string("read: ") + std::strerror(errno)));
        }
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
        // total counts every byte received, parsed or not, so it limits the collected pages as
        // well as an endless unfinished line.
        if (total > kMaxReaderOutputBytes) return make_error(reader_failed(name, "the reader wrote more than 512 MiB"));
        // What is already pending holds no line feed, so the search starts at the new bytes. With
        // 5 bytes pending and a line feed at index 13 of the chunk, the line is bytes 0 to 17,
        // start becomes 19, and the rest waits for the next read.
        const std::size_t scanned = pending.size();
        pending.append(chunk.data(), static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t end = pending.find('\n', scanned); end != std::string::npos; end = pending.find('\n', start)) {
            if (!take_line(std::string_view(pending).substr(start, end - start), output, control))
                return make_error(reader_failed(name, "the reader wrote a line that is not one of its own"));
            start = end + 1;
        }
        pending.erase(0, start);
    }
    // Waiting only after the end of the output avoids a deadlock with a reader blocked on a full
    // pipe.
    const int status = process.wait();
    // Tested before the exit status, because a reader that refuses a document reports the error
    // and still exits with 0.
    if (output.error) return make_error(*output.error);
    // A result counts only with its document line, no unfinished line left over and exit status 0;
    // a reader killed after sending all its pages is still a failure.
    if (!output.document || !pending.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return make_error(reader_failed(name, how_it_ended(status)));
    output.document->pages = std::move(output.pages);
    return std::move(*output.document);
}

int serve_document_reading(std::string_view name) {
    // The reader ends with the program that started it, whatever it is doing.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // stop stays null here: the parent stops a reading by killing this process.
    ReadControl control;
    control.progress = [](std::size_t done, std::size_t total) { write_line({{"progress", {done, total}}}); };
    // Opens the file through the descriptor received as standard input, so the child never needs
    // its path; name serves for messages.
    auto read = read_document("/proc/self/fd/0", name, control);
    if (!read) {
        write_line({{"error", read.error()}});
        return 0;
    }
    for (const rag::PageText& page : read->pages)
        write_line({{"page", {{"text", page.text}, {"headings", page.heading_offsets}, {"recognized", page.recognized}}}});
    // Sent last, so its arrival tells the parent that every page came before it.
    write_line({{"document", {{"format", format_name(read->format)}, {"size", read->size}, {"sha256", read->sha256}}}});
    return 0;
}

}  // namespace quillon::attachments
