// Build-time tool: scrambles the readable built-in texts into a C++ source
// of the program, so that no readable wording ends up in the program image.
//
//   scramble_texts KEY_FILE OUTPUT.cpp (--prompt NAME=FILE)... (--document FILE [--search-words FILE])...
//
// A document's --search-words, when given, follows it: the words people use
// for its sections, which retrieval reads beside the document's own. A
// document without them gets an empty text there.
// KEY_FILE holds the key record, the masks, the fallback seed and the key
// locator, one "name = hex" per line ("#" starts a comment). The output
// defines every named prompt text, the document table in the order given,
// and the table of search words beside it, and the key vault that hides the
// key record.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "builtin_texts/builtin_key.h"
#include "builtin_texts/builtin_texts.h"
#include "builtin_texts/keystream.h"

namespace {

using quillon::builtin_texts::KeyMasks;
using quillon::builtin_texts::kKeyRecordSize;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<unsigned char> parse_hex(const std::string& name, const std::string& hex) {
    if (hex.size() % 2 != 0) throw std::runtime_error(name + ": odd number of hex digits");
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        std::size_t used = 0;
        const unsigned long value = std::stoul(hex.substr(i, 2), &used, 16);
        if (used != 2) throw std::runtime_error(name + ": not hex: " + hex);
        bytes.push_back(static_cast<unsigned char>(value));
    }
    return bytes;
}

// A hex number written most significant digit first, of exactly width bytes.
std::uint64_t parse_number(const std::string& name, const std::string& hex, std::size_t width) {
    const auto bytes = parse_hex(name, hex);
    if (bytes.size() != width) throw std::runtime_error(name + ": expected " + std::to_string(width) + " bytes");
    std::uint64_t value = 0;
    for (unsigned char byte : bytes) value = (value << 8) | byte;
    return value;
}

struct KeyFile {
    std::vector<unsigned char> record;
    KeyMasks masks{};
    std::uint32_t locator = 0;
};

KeyFile read_key_file(const std::string& path) {
    std::multimap<std::string, std::string> values;
    std::istringstream lines(read_file(path));
    for (std::string line; std::getline(lines, line);) {
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            if (line.find_first_not_of(" \t\r") != std::string::npos)
                throw std::runtime_error(path + ": not a \"name = hex\" line: " + line);
            continue;
        }
        auto trim = [](std::string text) {
            const auto first = text.find_first_not_of(" \t\r");
            const auto last = text.find_last_not_of(" \t\r");
            return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
        };
        values.emplace(trim(line.substr(0, equals)), trim(line.substr(equals + 1)));
    }
    auto only = [&](const std::string& name) {
        if (values.count(name) != 1) throw std::runtime_error(path + ": expected one " + name);
        return values.find(name)->second;
    };

    KeyFile key;
    key.record = parse_hex("key-record", only("key-record"));
    if (key.record.size() != kKeyRecordSize)
        throw std::runtime_error("key-record: expected " + std::to_string(kKeyRecordSize) + " bytes");
    if (values.count("mask-64") != 5) throw std::runtime_error(path + ": expected five mask-64 lines");
    std::size_t word = 0;
    for (auto [it, last] = values.equal_range("mask-64"); it != last; ++it)
        key.masks.words[word++] = parse_number("mask-64", it->second, 8);
    key.masks.word32 = static_cast<std::uint32_t>(parse_number("mask-32", only("mask-32"), 4));
    key.masks.byte = static_cast<std::uint8_t>(parse_number("mask-8", only("mask-8"), 1));
    key.masks.fallback_seed = static_cast<std::uint32_t>(parse_number("fallback-seed", only("fallback-seed"), 4));
    if (key.masks.fallback_seed == 0) throw std::runtime_error("fallback-seed must not be zero");
    key.locator = static_cast<std::uint32_t>(parse_number("key-locator", only("key-locator"), 4));
    return key;
}

void write_bytes(std::ostream& out, const std::vector<unsigned char>& bytes) {
    out << "{";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0) out << "\n   ";
        out << ' ' << static_cast<unsigned>(bytes[i]) << ',';
    }
    out << "\n}";
}

std::string hex_literal(std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

struct Text {
    std::string name;  // empty for documents
    std::size_t offset;
    std::size_t size;
};

// Appends the scrambled bytes of file to block; its place is returned.
Text append_scrambled(std::vector<unsigned char>& block, const std::string& name, const std::string& file,
                      std::uint32_t seed) {
    std::string readable = read_file(file);
    auto* bytes = reinterpret_cast<unsigned char*>(readable.data());
    quillon::builtin_texts::apply_keystream(seed, bytes, readable.size());
    Text text{name, block.size(), readable.size()};
    block.insert(block.end(), bytes, bytes + readable.size());
    return text;
}

int run(int argc, char** argv) {
    if (argc < 3) throw std::runtime_error("usage: scramble_texts KEY_FILE OUTPUT.cpp (--prompt NAME=FILE)... (--document FILE [--search-words FILE])...");
    const KeyFile key = read_key_file(argv[1]);
    const std::uint32_t seed = quillon::builtin_texts::keystream_seed(key.record.data(), key.masks);

    std::vector<unsigned char> prompt_block, document_block;
    std::vector<Text> prompts, documents, search_words;
    // Whether the last option was a --document, whose search words may follow.
    bool words_may_follow = false;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) throw std::runtime_error(option + " needs a value");
        const std::string value = argv[++i];
        const bool after_document = std::exchange(words_may_follow, option == "--document");
        if (option == "--prompt") {
            const auto equals = value.find('=');
            if (equals == std::string::npos) throw std::runtime_error("--prompt expects NAME=FILE");
            prompts.push_back(append_scrambled(prompt_block, value.substr(0, equals), value.substr(equals + 1), seed));
        } else if (option == "--document") {
            documents.push_back(append_scrambled(document_block, "", value, seed));
            search_words.push_back(Text{"", document_block.size(), 0});
        } else if (option == "--search-words") {
            if (!after_document) throw std::runtime_error("--search-words must follow its --document, once");
            search_words.back() = append_scrambled(document_block, "", value, seed);
        } else {
            throw std::runtime_error("unknown option " + option);
        }
    }
    if (documents.size() != quillon::builtin_texts::kKnowledgeDocumentCount)
        throw std::runtime_error("expected " + std::to_string(quillon::builtin_texts::kKnowledgeDocumentCount) +
                                 " documents, got " + std::to_string(documents.size()));

    // The vault's filler comes from a keystream of its own, so a build is
    // reproducible and the record does not stand out from its surroundings.
    using quillon::builtin_texts::detail::kKeyVaultSize;
    std::vector<unsigned char> vault(kKeyVaultSize, 0);
    const std::uint32_t filler_seed = key.locator ^ 0x9E3779B9u;
    quillon::builtin_texts::apply_keystream(filler_seed != 0 ? filler_seed : 1u, vault.data(), vault.size());
    const std::size_t record_at = quillon::builtin_texts::key_record_offset(key.locator, kKeyVaultSize);
    std::copy(key.record.begin(), key.record.end(), vault.begin() + static_cast<std::ptrdiff_t>(record_at));

    // A block is never empty, so that its array is well-formed.
    prompt_block.push_back(0);
    document_block.push_back(0);

    std::ostringstream out;
    out << "// Generated by scramble_texts from the readable texts in content/. Do not edit.\n"
           "#include \"builtin_texts/builtin_key.h\"\n"
           "#include \"builtin_texts/builtin_texts.h\"\n\n"
           "namespace quillon::builtin_texts {\n"
           "namespace {\n\n"
           "const unsigned char kPromptBlock[] = ";
    write_bytes(out, prompt_block);
    out << ";\n\nconst unsigned char kDocumentBlock[] = ";
    write_bytes(out, document_block);
    out << ";\n\n}  // namespace\n\n";
    for (const Text& text : prompts)
        out << "const BuiltinText " << text.name << "{kPromptBlock + " << text.offset << ", " << text.size << "};\n";
    out << "\nconst std::array<BuiltinText, kKnowledgeDocumentCount> KNOWLEDGE_DOCUMENTS{{\n";
    for (const Text& text : documents) out << "    {kDocumentBlock + " << text.offset << ", " << text.size << "},\n";
    out << "}};\n\nconst std::array<BuiltinText, kKnowledgeDocumentCount> KNOWLEDGE_SEARCH_WORDS{{\n";
    for (const Text& text : search_words) out << "    {kDocumentBlock + " << text.offset << ", " << text.size << "},\n";
    out << "}};\n\nnamespace detail {\n\nconst unsigned char kKeyVault[kKeyVaultSize] = ";
    write_bytes(out, vault);
    out << ";\n\nconst std::uint32_t kKeyLocator = " << hex_literal(key.locator) << "u;\n";
    out << "const KeyMasks kKeyMasks = {{";
    for (std::size_t word = 0; word < 5; ++word) out << (word ? ", " : "") << hex_literal(key.masks.words[word]) << "ull";
    out << "}, " << hex_literal(key.masks.word32) << "u, " << hex_literal(key.masks.byte) << "u, "
        << hex_literal(key.masks.fallback_seed) << "u};\n\n}  // namespace detail\n}  // namespace quillon::builtin_texts\n";

    // Written only when it changed, so an unchanged text rebuilds nothing.
    const std::string output = argv[2];
    const std::string generated = out.str();
    std::ifstream existing(output, std::ios::binary);
    if (existing && std::string(std::istreambuf_iterator<char>(existing), {}) == generated) return 0;
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    file << generated;
    if (!file.flush()) throw std::runtime_error("cannot write " + output);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "scramble_texts: " << e.what() << '\n';
        return 1;
    }
}
