/*
 * Reads and writes whole files as unchanged bytes for tests; neither helper reports a failure, and
 * a file that cannot be opened reads as empty.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace quillon::testing {

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    // std::ofstream does not create missing directories.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

}  // namespace quillon::testing
