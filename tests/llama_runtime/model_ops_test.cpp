/*
 * Checks the functions between text and llama.cpp: text becomes tokens, tokens are gathered in a
 * bounded batch and decoded, and generated tokens become text again. The stream decoder keeps the
 * bytes of an unfinished character between calls, so one decoder serves one stream and is finished
 * at its end. The model tests share one tiny model, written and loaded once for the suite.
 * Failures come back as error strings, which are compared exactly.
 */
#include "llama_runtime/model_ops.h"

#include <gtest/gtest.h>

#include "support/test_model.h"

#include "support/llama_backend.h"
#include "support/temp_dir.h"
#include "support/tiny_model.h"

namespace quillon::llama_runtime {
namespace {

// EF BF BD is the replacement character. A cut-off but valid beginning gets one for all its bytes,
// as E2 82 before "a" does. Bytes that cannot begin a character get one each: two for C0 AF, and
// three for ED A0 80, because A0 may not follow ED.
TEST(Utf8StreamDecoder, HoldsBackIncompleteCharactersAndReplacesMalformedOnes) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> outputs;
        std::string at_finish;
    };
    // Some literals are split because a hex escape takes every hex digit after it: "\x80b" would
    // be read as one escape.
    const std::vector<Case> cases = {
        {"ascii", {"ab", "c"}, {"ab", "c"}, ""},
        {"a Cyrillic letter split over two pieces", {"\xD0", "\x9F" "ривет"}, {"", "Привет"}, ""},
        {"a four-byte emoji over four pieces", {"\xF0", "\x9F", "\x98", "\x80!"}, {"", "", "", "\xF0\x9F\x98\x80!"}, ""},
        {"a stray continuation byte", {"a\x80" "b"}, {"a\xEF\xBF\xBD" "b"}, ""},
        {"a lead byte cut by ASCII", {"\xD0", "x"}, {"", "\xEF\xBF\xBDx"}, ""},
        {"an overlong form", {"\xC0\xAF"}, {"\xEF\xBF\xBD\xEF\xBF\xBD"}, ""},
        {"a surrogate", {"\xED\xA0\x80"}, {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, ""},
        {"a truncated three-byte form then a letter", {"\xE2\x82" "a"}, {"\xEF\xBF\xBD" "a"}, ""},
        {"incomplete at the end", {"ok\xE2\x82"}, {"ok"}, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Utf8StreamDecoder decoder;
        ASSERT_EQ(c.pieces.size(), c.outputs.size());
        // Compared piece by piece: an empty output shows that the bytes were held back, not sent
        // on half finished.
        for (std::size_t i = 0; i < c.pieces.size(); ++i) EXPECT_EQ(decoder.feed(c.pieces[i]), c.outputs[i]) << i;
        EXPECT_EQ(decoder.finish(), c.at_finish);
    }
}

class ModelOpsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testing::ensure_llama_backend();
        s_dir = new testing::TempDir();
        auto path = s_dir->path() / "tiny.gguf";
        ASSERT_TRUE(testing::write_tiny_chat_model(path).has_value());
        // release() hands the model to the static pointer, and TearDownTestSuite frees it.
        s_model = testing::load_model_quietly(path).release();
        ASSERT_NE(s_model, nullptr);
    }
    static void TearDownTestSuite() {
        // The model goes first, while the directory with its file still exists.
        llama_model_free(s_model);
        delete s_dir;
    }

    static inline testing::TempDir* s_dir = nullptr;
    static inline llama_model* s_model = nullptr;
};

TEST_F(ModelOpsTest, TokenizesSpecialMarkersAndRefusesNulBytes) {
    auto tokens = tokenize_text(s_model, "<|im_start|>user\nПривет<|im_end|>");
    ASSERT_TRUE(tokens.has_value()) << tokens.error();
    ASSERT_GE(tokens->size(), 3u);
    // Had the marker been read as plain text, the first token would be '<'.
    EXPECT_EQ(tokens->front(), testing::kTinyImStart) << "no beginning-of-sequence token is added";
    EXPECT_EQ(tokens->back(), testing::kTinyImEnd);

    // Longer than the first guess of room: the call is repeated with enough.
    auto many = tokenize_text(s_model, std::string(3, '\x01'));
    ASSERT_TRUE(many.has_value());
    EXPECT_EQ(many->size(), 3u);
    auto long_text = tokenize_text(s_model, std::string(40, '\x01') + "<|im_end|>");
    ASSERT_TRUE(long_text.has_value());
    // Forty single-byte tokens and one for the marker.
    EXPECT_EQ(long_text->size(), 41u);

    // The length is given because the string would otherwise end at the nul byte. The position in
    // the message counts from 0.
    auto with_nul = tokenize_text(s_model, std::string("abc\0def", 7));
    ASSERT_FALSE(with_nul.has_value());
    EXPECT_EQ(with_nul.error(), "nul byte found in provided data at position: 3");
}

TEST_F(ModelOpsTest, RendersTokensThroughTheStreamingDecoder) {
    auto tokens = tokenize_text(s_model, "<think>Возврат товара</think>");
    ASSERT_TRUE(tokens.has_value());
    // One decoder for all tokens: the two bytes of a Cyrillic letter may come from different
    // tokens.
    Utf8StreamDecoder decoder;
    std::string text;
    for (auto token : *tokens) {
        auto piece = token_to_text(s_model, token, decoder);
        ASSERT_TRUE(piece.has_value()) << piece.error();
        text += *piece;
    }
    EXPECT_EQ(text, "<think>Возврат товара</think>");

    auto unknown = token_to_text(s_model, testing::kTinyVocabSize + 5, decoder);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), "Unknown Token Type");
    EXPECT_TRUE(is_end_of_generation(s_model, testing::kTinyImEnd));
    EXPECT_FALSE(is_end_of_generation(s_model, 'a'));
}

TEST_F(ModelOpsTest, BatchesAreBoundedAndDecodeReportsItsCodes) {
    auto context = new_chat_context(s_model, 16);
    ASSERT_TRUE(context.has_value()) << context.error();
    Batch batch(4);
    auto empty = decode(context->get(), batch);
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error(), "Decode Error -1: n_tokens == 0");

    // Logits are asked for the last token alone, so index 3 is the one that can be read after
    // decoding.
    for (llama_pos i = 0; i < 4; ++i) ASSERT_TRUE(batch_add(batch, 'a' + i, i, i == 3).has_value());
    auto full = batch_add(batch, 'x', 4, true);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error(), "Insufficient Space of 4");
    auto decoded = decode(context->get(), batch);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_NE(llama_get_logits_ith(context->get(), 3), nullptr);

    // Clearing empties the batch but not the context, which still holds positions 0 to 3; the next
    // token therefore goes to position 4.
    batch_clear(batch);
    EXPECT_EQ(batch.size(), 0);
    ASSERT_TRUE(batch_add(batch, 'e', 4, true).has_value());
    EXPECT_TRUE(decode(context->get(), batch).has_value());
}

}  // namespace
}  // namespace quillon::llama_runtime
