/*
 * Feeds bytes to an OpenSSL digest context piece by piece and writes the result as hexadecimal
 * text. A Sha256 is ready for input once built, takes its updates in data order, and is finished
 * once. sha256_of_file runs that sequence over a file: open and read failures come back as errors,
 * while OpenSSL failures are thrown.
 */
#include "models/sha256.h"

#include <cerrno>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include "common/ascii.h"
#include "common/unique_fd.h"
#include "storage/file_ops.h"

namespace quillon::models {

void Sha256::ContextDeleter::operator()(void* context) const { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context)); }

// A throw here still frees the context, since m_context is already built by then.
Sha256::Sha256() : m_context(EVP_MD_CTX_new()) {
    if (!m_context || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_context.get()), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

void Sha256::update(std::span<const char> bytes) {
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_context.get()), bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("SHA-256 update failed");
}

std::string Sha256::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_context.get()), digest, &length) != 1)
        throw std::runtime_error("SHA-256 final failed");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0x3f becomes "3f".
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 0x0f]);
    }
    return text;
}

// buffer_bytes must be above zero: a read of zero bytes returns 0, which the loop takes for the
// end of the file.
Result<std::string> sha256_of_file(const std::filesystem::path& path, std::size_t buffer_bytes) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return make_error(storage::os_error_text(errno));
    std::vector<char> buffer(buffer_bytes);
    Sha256 hash;
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0) {
            // A signal interrupted the read before it took any bytes, so repeating it loses
            // nothing.
            if (errno == EINTR) continue;
            return make_error(storage::os_error_text(errno));
        }
        if (got == 0) break;
        hash.update({buffer.data(), static_cast<std::size_t>(got)});
    }
    return hash.finish_hex();
}

bool same_digest(std::string_view a, std::string_view b) { return equal_ignoring_ascii_case(a, b); }

}  // namespace quillon::models
