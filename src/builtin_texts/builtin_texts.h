#pragma once

// The texts the program carries inside its image: the system prompts, the
// two introductions that frame passages and the profile inside a prompt, the
// instruction for rewriting a question into a search query, and the ten
// documents of the knowledge corpus with their search words. None is stored
// readable: each is a scrambled byte string, made readable in memory by
// unscramble_text when it is used. The readable sources live in content/ and are scrambled by a
// build-time tool.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quillon::builtin_texts {

// A scrambled text: its stored bytes and their count, which is also the
// length of the readable text in bytes. Read-only, lives for the whole run.
struct BuiltinText {
    const unsigned char* bytes;
    std::size_t size;
};

extern const BuiltinText SYSTEM_PROMPT_DEFAULT;  // no topic, or an unknown one
extern const BuiltinText SYSTEM_PROMPT_TAX;      // topic "tax"
extern const BuiltinText SYSTEM_PROMPT_GOV;      // topic "gov"
extern const BuiltinText SYSTEM_PROMPT_FINANCE;  // topic "finance"
extern const BuiltinText SYSTEM_PROMPT_COMMON;   // follows every topic prompt
extern const BuiltinText CONTEXT_INTRO;          // in front of the retrieved passages
extern const BuiltinText PROFILE_INTRO;          // in front of the profile lines
extern const BuiltinText QUERY_REWRITE_PROMPT;   // steers the rewrite of a question

// The knowledge corpus in its fixed order: passages are numbered, cached and
// tie-broken in this order. A section of a document begins at a line that
// starts with "## ".
inline constexpr std::size_t kKnowledgeDocumentCount = 10;
extern const std::array<BuiltinText, kKnowledgeDocumentCount> KNOWLEDGE_DOCUMENTS;
// For each document, in the same order, the words people use for its
// passages that the passages themselves do not say (everyday names, slang,
// misspellings): searched beside the passage, never shown. Empty for a
// document that has none. The format is read by rag/search_words.h.
extern const std::array<BuiltinText, kKnowledgeDocumentCount> KNOWLEDGE_SEARCH_WORDS;

// The readable text, as a new string; the store is never modified. Bytes that
// do not form valid UTF-8 come out as U+FFFD, one per maximal invalid
// sequence. Thread-safe: a pure function of constant data.
std::string unscramble_text(const BuiltinText& text);

// The seed of the keystream shared by every text, derived anew on each call
// from the key record the program carries.
std::uint32_t builtin_text_seed();

}  // namespace quillon::builtin_texts
