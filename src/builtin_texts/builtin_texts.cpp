#include "builtin_texts/builtin_texts.h"

#include <unicode/unistr.h>

#include "builtin_texts/builtin_key.h"
#include "builtin_texts/keystream.h"

namespace quillon::builtin_texts {

std::uint32_t builtin_text_seed() {
    // Read through a volatile access so that the record's place is computed
    // when the program runs, not folded into an address by the compiler.
    const std::uint32_t locator = *static_cast<const volatile std::uint32_t*>(&detail::kKeyLocator);
    const unsigned char* record = detail::kKeyVault + key_record_offset(locator, detail::kKeyVaultSize);
    return keystream_seed(record, detail::kKeyMasks);
}

std::string unscramble_text(const BuiltinText& text) {
    std::string buffer(reinterpret_cast<const char*>(text.bytes), text.size);
    apply_keystream(builtin_text_seed(), reinterpret_cast<unsigned char*>(buffer.data()), buffer.size());
    // ICU replaces each ill-formed sequence with U+FFFD. Its check is cheap
    // beside the copies, and the corpus is made readable once per run.
    std::string readable;
    readable.reserve(buffer.size());
    icu::UnicodeString::fromUTF8(buffer).toUTF8String(readable);
    return readable;
}

}  // namespace quillon::builtin_texts
