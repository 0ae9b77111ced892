#include "rag/split_terms.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>

#include <libstemmer.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include "rag/unicode_text.h"

namespace quillon::rag {

namespace {

struct StemmerDeleter {
    void operator()(sb_stemmer* stemmer) const { sb_stemmer_delete(stemmer); }
};
using StemmerPtr = std::unique_ptr<sb_stemmer, StemmerDeleter>;

// A Snowball stemmer keeps its work buffer inside itself, so each thread has
// its own pair, made on its first term.
struct Stemmers {
    StemmerPtr russian{sb_stemmer_new("russian", "UTF_8")};
    StemmerPtr english{sb_stemmer_new("english", "UTF_8")};
};

Stemmers& thread_stemmers() {
    thread_local Stemmers stemmers;
    return stemmers;
}

enum class WordScript { cyrillic, latin, other };

// Nouns whose nominative ends in «ит», which Snowball's Russian stemmer
// takes for a verb's ending and cuts («кредит» → «кред») while their other
// forms keep it («кредита», «кредиты» → «кредит»): the nominative is its own
// stem, so that every form of the word is one term.
constexpr std::array<std::string_view, 6> kNounsEndingInIt = {
    "визит", "депозит", "кредит", "лимит", "реквизит", "транзит",
};

// Abbreviations of two or three letters that the corpus and people use for
// what a question is about (written in capitals or not): terms, whole,
// although they are shorter than a term's words.
constexpr std::array<std::string_view, 39> kShortAbbreviations = {
    "асв", "бки", "ддс", "дду", "дмс", "дтп", "енп", "енс", "жк",  "жкх", "жку", "жск", "ижс",
    "инн", "ип",  "иис", "исж", "кэп", "мвд", "мсэ", "мфо", "мфц", "ндс", "нпд", "нпф", "одн",
    "омс", "пдс", "пск", "пфр", "сфр", "смс", "снт", "ук",  "усн", "фнс", "фсс", "цб",  "эцп",
};

constexpr std::size_t kLongestAbbreviationCharacters = 3;

bool is_short_abbreviation(std::string_view word) {
    return std::find(kShortAbbreviations.begin(), kShortAbbreviations.end(), word) != kShortAbbreviations.end();
}

// Words that say nothing of what a question is about, and so give no term:
// Snowball's Russian stop words (pronouns, prepositions, particles, «можно»,
// «надо», «когда»; generated from Debian's copy of the list), and the words
// of a question put in a chat box that Snowball's list, made from books,
// lacks: question words, politeness, the forms of «мой», «свой», «который»,
// the forms of «какой», «сам», «тот» and «весь» it leaves out («какому»
// is stemmed to «как»), the short pronouns («это», «наш»), the forms of
// «делать» («что делать», «кто тебя сделал») and the filler «типа».
// Without them a word the corpus says once, such as «почему», is the rarest
// word of a question and brings whichever passage holds it.
constexpr std::string_view kSnowballStopWords[] = {
#include "snowball_stop_words.inc"
};
constexpr std::array<std::string_view, 126> kChatStopWords = {
    "вами", "ваш", "весь", "вон", "вообще", "вопрос", "вопроса", "вопросу", "вопросы", "вроде", "всей", "всем",
    "всеми", "всему", "вся", "делает", "делать", "делаю", "делают", "добрый", "заранее", "здравствуйте", "какие",
    "каким", "какими", "каких", "каков", "какова", "каковы", "какого", "какое", "каком", "какому", "какую", "кем",
    "кое", "которая", "которого", "которое", "которой", "котором", "которую", "которые", "который", "которым",
    "которыми", "которых", "мое", "моего", "моей", "моему", "мои", "моим", "моими", "моих", "мою", "нам", "нами",
    "насколько", "наш", "нем", "нему", "ними", "нужен", "нужна", "нужно", "нужны", "оно", "откуда", "очень",
    "подскажите", "пожалуйста", "помогите", "почему", "просто", "сама", "сами", "самим", "самими", "само", "самого",
    "самой", "самом", "самому", "саму", "свое", "своего", "своей", "своему", "свои", "своим", "своими", "своих",
    "свой", "своя", "сделал", "сделала", "сделали", "сделать", "сделаю", "скажите", "сколько", "спасибо", "также",
    "тебе", "теми", "тех", "типа", "той", "тому", "хотел", "хотела", "хотели", "хотелось", "хотим", "хотят",
    "хочет", "хочу", "чей", "чье", "чья", "эта", "этим", "этими", "этих", "это",
};
static_assert(std::is_sorted(std::begin(kSnowballStopWords), std::end(kSnowballStopWords)));
static_assert(std::is_sorted(kChatStopWords.begin(), kChatStopWords.end()));

// word: lower-cased, «ё» folded.
bool is_stop_word(std::string_view word) {
    return std::binary_search(std::begin(kSnowballStopWords), std::end(kSnowballStopWords), word) ||
           std::binary_search(kChatStopWords.begin(), kChatStopWords.end(), word);
}

// The stem of word (lower-cased, "ё" folded) by the stemmer of its script.
// A stemmer that could not be made (out of memory) leaves the word whole.
std::string stem(std::string word, WordScript script) {
    if (script == WordScript::other) return word;
    if (script == WordScript::cyrillic &&
        std::find(kNounsEndingInIt.begin(), kNounsEndingInIt.end(), word) != kNounsEndingInIt.end())
        return word;
    Stemmers& stemmers = thread_stemmers();
    sb_stemmer* stemmer = script == WordScript::cyrillic ? stemmers.russian.get() : stemmers.english.get();
    if (!stemmer) return word;
    const sb_symbol* stemmed =
        sb_stemmer_stem(stemmer, reinterpret_cast<const sb_symbol*>(word.data()), static_cast<int>(word.size()));
    if (!stemmed) return word;
    return std::string(reinterpret_cast<const char*>(stemmed), static_cast<std::size_t>(sb_stemmer_length(stemmer)));
}

constexpr UChar32 kSmallIo = 0x0451;  // ё
constexpr UChar32 kSmallIe = 0x0435;  // е

// ICU's strings hold at most 2^31 - 1 UTF-16 units, so a longer text is
// lowered and split in pieces of at most this many bytes.
constexpr std::size_t kPieceBytes = std::size_t{1} << 24;

// A digit, not a letter that is a number («Ⅻ» is a letter).
bool is_digit(UChar32 c) {
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_OTHER_NUMBER;
}

// A byte after which the text can be cut without changing its terms: an
// ASCII character that no term contains (not a letter or digit) and that
// lower-casing does not look through (the case-ignorable ' . : ^ `, across
// which a capital sigma is told final or not). White space and most
// punctuation qualify.
bool is_cut_byte(char byte) {
    const auto b = static_cast<unsigned char>(byte);
    if (b >= 0x80) return false;
    if ((b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) return false;
    switch (b) {
        case '\'':
        case '.':
        case ':':
        case '^':
        case '`':
            return false;
        default:
            return true;
    }
}

// The terms of one piece of at most kPieceBytes bytes, appended to terms.
void append_terms(std::string_view piece_text, std::vector<std::string>& terms) {
    // Invalid UTF-8 becomes U+FFFD, which is not a term character.
    icu::UnicodeString lowered =
        icu::UnicodeString::fromUTF8(icu::StringPiece(piece_text.data(), static_cast<std::int32_t>(piece_text.size())));
    lowered.toLower(icu::Locale::getRoot());

    icu::UnicodeString piece;
    std::size_t piece_characters = 0;
    // Cyrillic when any letter is; Latin when every character is an ASCII
    // letter (a number, «2024», stays as written).
    bool any_cyrillic = false, all_latin = true;
    const auto finish_piece = [&] {
        if (piece_characters >= 2) {
            std::string utf8;
            piece.toUTF8String(utf8);
            if (piece_characters <= kLongestAbbreviationCharacters && any_cyrillic && is_short_abbreviation(utf8)) {
                terms.push_back(std::move(utf8));
            } else if (piece_characters >= kMinimumTermCharacters && !is_stop_word(utf8)) {
                const WordScript script = any_cyrillic ? WordScript::cyrillic
                                          : all_latin  ? WordScript::latin
                                                       : WordScript::other;
                terms.push_back(stem(std::move(utf8), script));
            }
        }
        piece.remove();
        piece_characters = 0;
        any_cyrillic = false;
        all_latin = true;
    };
    bool piece_ends_in_digit = false;
    for (std::int32_t i = 0; i < lowered.length(); i = lowered.moveIndex32(i, 1)) {
        UChar32 c = lowered.char32At(i);
        if (!is_word_character(c)) {
            finish_piece();
            continue;
        }
        // Digits and letters written together are two words: «3ндфл» is
        // «3» and «ндфл», «250к» «250» and «к», «2024г» «2024» and «г».
        const bool digit = is_digit(c);
        if (piece_characters > 0 && digit != piece_ends_in_digit) finish_piece();
        piece_ends_in_digit = digit;
        if (c == kSmallIo) c = kSmallIe;
        UErrorCode status = U_ZERO_ERROR;
        if (uscript_getScript(c, &status) == USCRIPT_CYRILLIC) any_cyrillic = true;
        if (c < 'a' || c > 'z') all_latin = false;
        piece.append(c);
        ++piece_characters;
    }
    finish_piece();
}

}  // namespace

std::vector<std::string> split_terms(std::string_view text) {
    std::vector<std::string> terms;
    std::size_t at = 0;
    while (at < text.size()) {
        // Runs of cut bytes hold no term: skipped without ICU.
        while (at < text.size() && is_cut_byte(text[at])) ++at;
        if (at == text.size()) break;
        std::size_t end = text.size();
        if (end - at > kPieceBytes) {
            end = at + kPieceBytes;
            std::size_t cut = end;
            while (cut > at && !is_cut_byte(text[cut - 1])) --cut;
            if (cut > at) {
                end = cut;
            } else {
                // Sixteen MiB without a cut byte: cut at a character
                // boundary, which may split a term that long in two.
                for (int back = 0; back < 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back) --end;
            }
        }
        append_terms(text.substr(at, end - at), terms);
        at = end;
    }
    return terms;
}

std::string_view shared_root(std::string_view term) {
    std::size_t characters = 0;
    for (std::size_t at = 0; at < term.size(); ++at) {
        if ((static_cast<unsigned char>(term[at]) & 0xC0) == 0x80) continue;
        if (characters == kSharedRootCharacters) return term.substr(0, at);
        ++characters;
    }
    return characters == kSharedRootCharacters ? term : std::string_view{};
}

}  // namespace quillon::rag
