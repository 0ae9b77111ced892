#pragma once

// What a GGUF file the person picked must be before it may replace an
// installed chat model: a GGUF file that llama.cpp can read, whole, with
// weights, and a chat model speaking ChatML, the prompt format every answer
// is built in. The checks only read the file; nothing is installed or changed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace quillon::models {

// The GGUF versions llama.cpp reads; version 1 files are refused by it.
inline constexpr std::uint32_t kOldestGgufVersion = 2, kNewestGgufVersion = 3;

struct CheckedModelFile {
    std::uint64_t size = 0;          // bytes, as the checks saw the file
    std::optional<std::string> warning;  // the file is larger than the tier is meant for
};

// Checks the file at path: a regular file that opens and reads; the GGUF
// magic and a version from kOldestGgufVersion to kNewestGgufVersion; a
// header llama.cpp's gguf reader accepts (tensor data not loaded); at least
// one tensor and every tensor's data inside the file (a download cut short
// fails here); a vocabulary holding "<|im_start|>" and "<|im_end|>". A file
// larger than budget_bytes passes with a warning. Each error is one Russian
// sentence that names the file by its name (not its folder), for example
// "«notes.gguf» — не файл GGUF: в его начале нет подписи GGUF".
Result<CheckedModelFile> check_model_file(const std::filesystem::path& path, std::uint64_t budget_bytes);

// "1,9 ГБ", "350 МБ", "120 КБ": a size as the checks' messages write it.
std::string describe_size(std::uint64_t bytes);

// A chosen file as the messages name it: «name», without its folder, which
// the person knows and which only lengthens the line.
std::string quoted_file_name(const std::filesystem::path& path);

}  // namespace quillon::models
