/*
 * Decides whether a file can serve as a chat model without loading its weights, and words each
 * refusal in Russian for the person who chose it. check_model_file opens the file once, then
 * checks in turn its type, its signature and version, its GGUF description, the length its tensors
 * need and the chat markers in its token list. The first check that fails ends the run with an
 * error. A file over the size budget still passes, but its result carries a warning.
 */
#include "models/model_file_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <ggml-cpp.h>
#include <gguf.h>

#include "common/unique_fd.h"
#include "storage/file_ops.h"

namespace quillon::models {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

constexpr const char* kChatMarkers[] = {"<|im_start|>", "<|im_end|>"};

std::string join_markers(const std::vector<std::string>& markers) {
    std::string joined;
    for (const auto& marker : markers) {
        if (!joined.empty()) joined += " и ";
        joined += marker;
    }
    return joined;
}

// Reads the first eight bytes: the magic and the version, little-endian.
Result<void> check_magic_and_version(std::FILE* file, const std::string& name) {
    unsigned char header[8] = {};
    const std::size_t got = std::fread(header, 1, sizeof header, file);
    // Fewer than four bytes, an empty file included, means no signature; four to seven bytes with
    // the right signature are reported below as a file cut short.
    if (got < 4 || std::memcmp(header, GGUF_MAGIC, 4) != 0)
        return make_error(name + " — не файл GGUF: в его начале нет подписи GGUF");
    if (got < sizeof header) return make_error(name + " обрывается сразу после подписи GGUF");
    // The bytes 03 00 00 00 give version 3. The last byte is widened to unsigned first, because
    // shifting it by 24 as an int could reach the sign bit.
    const std::uint32_t version = header[4] | (header[5] << 8) | (header[6] << 16) | (std::uint32_t{header[7]} << 24);
    if (version < kOldestGgufVersion || version > kNewestGgufVersion)
        return make_error(name + ": версия GGUF " + std::to_string(version) + " не поддерживается (поддерживаются " +
                          std::to_string(kOldestGgufVersion) + " и " + std::to_string(kNewestGgufVersion) + ")");
    return {};
}

// Starts with every marker listed as missing and strikes out each one met as a whole token,
// stopping once none is left. A file without a token list of strings gets the full list back.
std::vector<std::string> missing_chat_markers(const gguf_context* gguf) {
    std::vector<std::string> missing(std::begin(kChatMarkers), std::end(kChatMarkers));
    const std::int64_t key = gguf_find_key(gguf, "tokenizer.ggml.tokens");
    if (key < 0 || gguf_get_kv_type(gguf, key) != GGUF_TYPE_ARRAY || gguf_get_arr_type(gguf, key) != GGUF_TYPE_STRING)
        return missing;
    const std::size_t count = gguf_get_arr_n(gguf, key);
    for (std::size_t i = 0; i < count && !missing.empty(); ++i) {
        const char* token = gguf_get_arr_str(gguf, key, i);
        std::erase_if(missing, [&](const std::string& marker) { return marker == token; });
    }
    return missing;
}

}  // namespace

std::string quoted_file_name(const std::filesystem::path& path) { return "«" + path.filename().string() + "»"; }

// Rounds to the nearest unit, and to tenths from 1 GiB up: 1536 bytes give 2 КБ, 2.5 GiB gives 25
// tenths and so "2,5 ГБ", and exactly 2 GiB gives "2 ГБ" without the zero.
std::string describe_size(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1 << 10, kMiB = 1 << 20, kGiB = 1 << 30;
    if (bytes < kMiB) return std::to_string((bytes + kKiB / 2) / kKiB) + " КБ";
    if (bytes < kGiB) return std::to_string((bytes + kMiB / 2) / kMiB) + " МБ";
    const std::uint64_t tenths = (bytes * 10 + kGiB / 2) / kGiB;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) text += "," + std::to_string(tenths % 10);
    return text + " ГБ";
}

Result<CheckedModelFile> check_model_file(const std::filesystem::path& path, std::uint64_t budget_bytes) {
    const std::string name = quoted_file_name(path);
    // Opened once: every check below reads this one file, even if the name
    // is pointed elsewhere meanwhile.
    // Without O_NONBLOCK, opening a FIFO would wait for a writer forever; it
    // changes nothing for a regular file.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return make_error("Не удалось открыть " + name + ": " + storage::os_error_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return make_error("Не удалось прочитать " + name + ": " + storage::os_error_text(errno));
    // A FIFO or a device would block or never end; a model is a plain file.
    if (!S_ISREG(info.st_mode)) return make_error(name + " — не обычный файл, а модель хранится в обычном файле");
    FilePtr file(::fdopen(fd.get(), "rb"));
    if (!file) return make_error("Не удалось прочитать " + name + ": " + storage::os_error_text(errno));
    // From here the stream closes the descriptor, so the UniqueFd must let go of it or it would be
    // closed twice. When fdopen fails, the UniqueFd still owns it and closes it on return.
    const int owned_by_stream = fd.release();
    (void)owned_by_stream;
    const auto size = static_cast<std::uint64_t>(info.st_size);

    if (auto header = check_magic_and_version(file.get(), name); !header) return Error{header.error()};

    // The header check has moved the position eight bytes on, and the GGUF reader expects the
    // signature first.
    std::rewind(file.get());
    gguf_init_params params{};
    // With no_alloc set and no ggml context asked for, only the description is read, so a file of
    // many gigabytes costs little memory here.
    params.no_alloc = true;
    params.ctx = nullptr;
    gguf_context_ptr gguf(gguf_init_from_file_ptr(file.get(), params));
    if (!gguf) return make_error(name + ": llama.cpp не смог прочитать описание модели в файле — он повреждён");

    const std::int64_t tensors = gguf_get_n_tensors(gguf.get());
    if (tensors == 0) return make_error(name + ": в файле нет весов модели, только её описание (например, словарь)");
    std::uint64_t data_end = 0;
    for (std::int64_t i = 0; i < tensors; ++i)
        data_end = std::max<std::uint64_t>(data_end, gguf_get_tensor_offset(gguf.get(), i) + gguf_get_tensor_size(gguf.get(), i));
    // Tensor offsets count from the start of the data section, so its own offset is added to the
    // furthest tensor end. With data at 4096 and tensors of 64 bytes at 0 and 100 bytes at 64, the
    // file needs 4096 + 164 = 4260 bytes. Padding after the last tensor is not demanded.
    const std::uint64_t needed = gguf_get_data_offset(gguf.get()) + data_end;
    if (size < needed)
        return make_error(name + " обрывается: в нём " + std::to_string(size) + " байт, а весам модели нужно " +
                          std::to_string(needed) + " — файл скачан или скопирован не до конца");

    if (auto missing = missing_chat_markers(gguf.get()); !missing.empty())
        return make_error(name + " — не чат-модель в формате ChatML: в её словаре нет " +
                          (missing.size() == 1 ? "токена " : "токенов ") + join_markers(missing));

    CheckedModelFile checked{size, std::nullopt};
    // A file of exactly the budget gets no warning.
    if (size > budget_bytes)
        checked.warning = "Файл модели занимает " + describe_size(size) + ", а этот размер рассчитан на модели до " +
                          describe_size(budget_bytes) +
                          ": на компьютере с небольшой памятью она может отвечать очень медленно или не загрузиться.";
    return checked;
}

}  // namespace quillon::models
