#pragma once

// The one tokenizer of retrieval: passages, questions and the reference's
// search all go through it, so that their terms compare.
//
// A term is the Snowball stem of a word: «кадастровую» and «кадастровая»
// are both «кадастров», «вычета» and «вычеты» both «вычет», so a question
// finds a passage whatever case, number or verb form either says a word in.
// Words are matched by their stems rather than by a prefix of their
// spelling, which also took «долг» for «долгосрочных» and «банк» for
// «банкротом».

#include <string>
#include <string_view>
#include <vector>

namespace quillon::rag {

// Words shorter than this many characters (Unicode scalar values) give no
// term: words of one or two letters ("и", "на", "г") say nothing of a topic.
// Words of three say something («чек», «суд», «дом») unless they are stop
// words («как», «что», «это»), which give no term at any length. The length
// is the word's, before stemming.
inline constexpr std::size_t kMinimumTermCharacters = 3;

// The terms of text in order, repeats included. The text is lower-cased with
// full Unicode case mapping, "ё" folded to "е", and cut into words at every
// character that is not a word character (is_word_character), and where
// digits (Nd, No) meet letters («3ндфл» is «3» and «ндфл», «250к» «250» and
// «к», as people glue them in a chat box); each word
// of at least kMinimumTermCharacters characters that is not a stop word
// (Snowball's Russian and English lists and the question and chat words they
// lack, «почему», «сколько», «пожалуйста») gives one term: its stem by
// Snowball's Russian stemmer when it holds a Cyrillic letter (a few nouns in
// «-ит» it would cut like verbs, «кредит», stay whole), by the English one
// when it is all Latin letters, and the word itself otherwise (numbers,
// other scripts). The abbreviations people ask by («инн», «мфц», «ип»,
// «жкх», «мфо») are terms whole, even of two letters.
// A text of any length: it is taken in pieces of 16 MiB cut at ASCII
// punctuation or white space; only a run of 16 MiB with neither may be cut
// inside a word. Safe to call from any thread.
std::vector<std::string> split_terms(std::string_view text);

// Two stems of one root told apart by a word-forming suffix («страховк» of
// «страховку» and «страхован» of «страхования», «мошенник» and
// «мошенническ») still say the same thing; a short stem that begins a longer
// one («долг», «долгосрочн»; «налог», «налогов») often does not. Such stems
// are related when they begin with the same kSharedRootCharacters
// characters (Unicode scalar values): a related term counts, with
// kRelatedTermWeight of its weight, where a passage lacks the term itself.
inline constexpr std::size_t kSharedRootCharacters = 7;
inline constexpr float kRelatedTermWeight = 0.5f;

// The bytes of term's first kSharedRootCharacters characters, or an empty
// view when term is shorter: the terms related to term are those, other than
// itself, that begin with these bytes.
std::string_view shared_root(std::string_view term);

}  // namespace quillon::rag
