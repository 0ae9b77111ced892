// The generated chat model as llama.cpp sees it: the markers, end of
// generation, byte-exact pieces and reproducible greedy decoding that the
// chat and download tests build on.

#include "support/llama_backend.h"
#include "support/tiny_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ggml-cpp.h"
#include "llama-cpp.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace quillon::testing {
namespace {

// llama.cpp cancels a load when its progress callback returns false, so this has to return true.
// Having a callback set at all also replaces the default one, which prints dots into the test
// output.
bool quiet_progress(float, void*) { return true; }

// GoogleTest builds a new fixture object for each test, so each test starts with its own m_dir and
// file names such as "model.gguf" can repeat between tests. Only the backend setup is shared by
// the suite.
class TinyModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ensure_llama_backend();
    }

    // Writes a model with these options and loads it; fails the test (and
    // returns null) when either step fails.
    llama_model_ptr make_and_load(const std::string& file_name, const TinyModelOptions& options = {}) {
        // EXPECT is used because ASSERT cannot return from a function with a non-void result.
        // After a failed write the load is still tried and normally adds a second failure; callers
        // must therefore check the returned pointer with ASSERT_NE before using it.
        const auto path = m_dir / file_name;
        const auto written = write_tiny_chat_model(path, options);
        EXPECT_TRUE(written.has_value()) << (written ? "" : written.error());
        return load(path);
    }

    // The caller owns the model through the smart pointer. A failed load is recorded as a test
    // failure here, but the null pointer is still handed back.
    static llama_model_ptr load(const std::filesystem::path& path) {
        llama_model_params params = llama_model_default_params();
        params.progress_callback = quiet_progress;
        llama_model_ptr model(llama_model_load_from_file(path.c_str(), params));
        EXPECT_NE(model, nullptr) << path;
        return model;
    }

    // Models loaded in a test body are locals, so they are released before this member is
    // destroyed with the fixture.
    TempDir m_dir;
};

// The generated vocabulary has no merges, so a text gives at most one token per byte: "Привет" is
// 12 bytes and gets room for 13 tokens. The extra slot also keeps the buffer non-empty for an
// empty text. With parse_special, marker spellings become single control tokens instead of bytes.
std::vector<llama_token> tokenize(const llama_vocab* vocab, std::string_view text, bool parse_special) {
    std::vector<llama_token> tokens(text.size() + 1);
    const auto length = static_cast<std::int32_t>(text.size());
    int n = llama_tokenize(vocab, text.data(), length, tokens.data(), static_cast<std::int32_t>(tokens.size()),
                           /*add_special=*/false, parse_special);
    // A negative result means the buffer was too small and its absolute value is the room needed,
    // so the second call runs with exactly that size.
    if (n < 0) {
        tokens.resize(static_cast<std::size_t>(-n));
        n = llama_tokenize(vocab, text.data(), length, tokens.data(), static_cast<std::int32_t>(tokens.size()), false,
                           parse_special);
    }
    // If the second call fails too, the clamp yields an empty vector; casting a negative count to
    // size_t would ask for an enormous one.
    tokens.resize(static_cast<std::size_t>(std::max(n, 0)));
    return tokens;
}

// special=true is what makes control tokens come out as their spelling, and the 0 keeps leading
// spaces. The result is not null-terminated, so the string is built from the returned length. A
// piece longer than 64 bytes becomes a marker text that the comparisons here cannot match.
std::string piece(const llama_vocab* vocab, llama_token token) {
    char buffer[64];
    const int n = llama_token_to_piece(vocab, token, buffer, sizeof buffer, 0, /*special=*/true);
    return n < 0 ? "<piece too long>" : std::string(buffer, static_cast<std::size_t>(n));
}

// Greedy continuation of prompt on a fresh context. Every logit along the way
// must be finite: a NaN would make the "greedy" choice arbitrary.
std::vector<llama_token> greedy_continuation(llama_model* model, std::vector<llama_token> prompt, int steps) {
    llama_context_params params = llama_context_default_params();
    // Prompt and generated tokens must fit in 128 positions together, and the batch size lets the
    // whole prompt go through one decode. The seed test needs 27: 20 prompt tokens and 7 of its 8
    // generated ones.
    params.n_ctx = 128;
    params.n_batch = 128;
    params.n_threads = params.n_threads_batch = 2;
    llama_context_ptr context(llama_init_from_model(model, params));
    if (!context) {
        ADD_FAILURE() << "llama_init_from_model failed";
        return {};
    }
    llama_sampler_ptr sampler(llama_sampler_init_greedy());
    const int n_vocab = llama_vocab_n_tokens(llama_model_get_vocab(model));

    std::vector<llama_token> generated;
    // The batch only points at the tokens, which must stay alive until they are decoded; prompt is
    // a by-value parameter for that reason and because the call wants a mutable pointer. Such a
    // batch carries no positions, so llama.cpp continues from what the context already holds, and
    // it outputs logits for the last token only.
    llama_batch batch = llama_batch_get_one(prompt.data(), static_cast<std::int32_t>(prompt.size()));
    // Step 0 decodes the prompt and each later step decodes the one token sampled before it, so
    // the last sampled token is never decoded. An end-of-generation token does not stop the loop:
    // the result is shorter than steps only after a failure.
    for (int step = 0; step < steps; ++step) {
        if (llama_decode(context.get(), batch) != 0) {
            ADD_FAILURE() << "llama_decode failed at step " << step;
            break;
        }
        const float* logits = llama_get_logits_ith(context.get(), -1);
        for (int i = 0; i < n_vocab; ++i) {
            if (!std::isfinite(logits[i])) {
                ADD_FAILURE() << "logit " << i << " at step " << step << " is " << logits[i];
                return generated;
            }
        }
        generated.push_back(llama_sampler_sample(sampler.get(), context.get(), -1));
        // push_back may move the vector's storage, so the pointer is taken again after each push.
        // The previous batch has already been decoded by then.
        batch = llama_batch_get_one(&generated.back(), 1);
    }
    return generated;
}

TEST_F(TinyModelTest, MarkersAreSingleControlTokens) {
    const auto model = make_and_load("model.gguf");
    ASSERT_NE(model, nullptr);
    const llama_vocab* vocab = llama_model_get_vocab(model.get());

    struct Case {
        std::string text;
        llama_token id;
    };
    const Case cases[] = {
        {"<|im_start|>", kTinyImStart},
        {"<|im_end|>", kTinyImEnd},
        {"<think>", kTinyThinkOpen},
        {"</think>", kTinyThinkClose},
    };
    for (const Case& c : cases) {
        // The whole marker must become exactly one token; a marker split into bytes would fail on
        // length as well as on id.
        EXPECT_EQ(tokenize(vocab, c.text, true), std::vector<llama_token>{c.id}) << c.text;
        // Control tokens only: without parse_special the text is plain bytes.
        EXPECT_EQ(tokenize(vocab, c.text, false).size(), c.text.size()) << c.text;
        EXPECT_EQ(piece(vocab, c.id), c.text) << c.text;
        // Attributes are a bit set, so the control bit is masked out rather than comparing the
        // whole value.
        EXPECT_EQ(llama_vocab_get_attr(vocab, c.id) & LLAMA_TOKEN_ATTR_CONTROL, LLAMA_TOKEN_ATTR_CONTROL) << c.text;
    }
}

TEST_F(TinyModelTest, OnlyImEndEndsGenerationAndNothingIsAddedToPrompts) {
    const auto model = make_and_load("model.gguf");
    ASSERT_NE(model, nullptr);
    const llama_vocab* vocab = llama_model_get_vocab(model.get());

    // This is fatal because the loop below asks about each id under kTinyVocabSize, and those ids
    // must exist. The loop then covers the byte tokens, the other markers and the pad token, none
    // of which may end a generation.
    ASSERT_EQ(llama_vocab_n_tokens(vocab), kTinyVocabSize);
    EXPECT_EQ(llama_vocab_eos(vocab), kTinyImEnd);
    EXPECT_EQ(llama_vocab_eot(vocab), kTinyImEnd);
    for (llama_token token = 0; token < kTinyVocabSize; ++token)
        EXPECT_EQ(llama_vocab_is_eog(vocab, token), token == kTinyImEnd) << "token " << token;
    EXPECT_FALSE(llama_vocab_get_add_bos(vocab));
    EXPECT_FALSE(llama_vocab_get_add_eos(vocab));
    // With add_special the prompt must still come out unchanged.
    const std::string text = "Привет";
    std::vector<llama_token> tokens(64);
    const int n = llama_tokenize(vocab, text.data(), static_cast<std::int32_t>(text.size()), tokens.data(), 64,
                                 /*add_special=*/true, /*parse_special=*/true);
    // Six Cyrillic letters of two bytes each make 12 tokens; one added BOS or EOS would make it
    // 13.
    EXPECT_EQ(n, static_cast<int>(text.size()));
}

TEST_F(TinyModelTest, PiecesRoundTripBytesAndText) {
    const auto model = make_and_load("model.gguf");
    ASSERT_NE(model, nullptr);
    const llama_vocab* vocab = llama_model_get_vocab(model.get());

    // Token b is the byte b, for all 256 of them.
    for (int byte = 0; byte < 256; ++byte)
        EXPECT_EQ(piece(vocab, byte), std::string(1, static_cast<char>(byte))) << "byte " << byte;

    const std::string texts[] = {
        "Привет, мир!",
        "Съешь же ещё этих мягких французских булок, да выпей чаю. Ёё — «ёлка»\n\ttab",
        "<|im_start|>user\nКак дела?<|im_end|>\n<|im_start|>assistant\n<think>\nхм\n</think>\nХорошо.<|im_end|>",
        "  leading spaces, ascii and digits 0123 and emoji 🙂 and CJK 漢字",
    };
    for (const std::string& text : texts) {
        std::string joined;
        // Token boundaries fall inside multi-byte characters, so a single piece may be invalid
        // UTF-8 and only the joined text can be compared. The leading spaces in the last text
        // would reveal a tokenizer that strips or adds one.
        for (llama_token token : tokenize(vocab, text, true)) joined += piece(vocab, token);
        EXPECT_EQ(joined, text);
    }
}

TEST_F(TinyModelTest, HyperparametersFollowTheOptions) {
    TinyModelOptions narrow;
    narrow.n_embd = 32;
    narrow.n_layer = 1;
    narrow.n_head = 2;
    narrow.n_ff = 48;
    narrow.n_ctx_train = 512;
    // The narrow shape differs from the defaults in each of its five fields, so a value hard-coded
    // in the writer would show up. Its head size is 32 / 2 = 16, which meets the writer's demand
    // for an even one.
    for (const TinyModelOptions& options : {TinyModelOptions{}, narrow}) {
        const std::string label = "n_embd " + std::to_string(options.n_embd);
        // The second round overwrites the first round's file; the first model is a local of the
        // loop body and is already released.
        const auto model = make_and_load("model.gguf", options);
        ASSERT_NE(model, nullptr) << label;
        EXPECT_EQ(llama_model_n_embd(model.get()), static_cast<std::int32_t>(options.n_embd)) << label;
        EXPECT_EQ(llama_model_n_layer(model.get()), static_cast<std::int32_t>(options.n_layer)) << label;
        EXPECT_EQ(llama_model_n_head(model.get()), static_cast<std::int32_t>(options.n_head)) << label;
        EXPECT_EQ(llama_model_n_ctx_train(model.get()), static_cast<std::int32_t>(options.n_ctx_train)) << label;
        // The model carries a template that llama.cpp formats as ChatML.
        const char* chat_template = llama_model_chat_template(model.get(), nullptr);
        ASSERT_NE(chat_template, nullptr) << label;
        const llama_chat_message message{"user", "Привет"};
        char formatted[256];
        // The fifth argument asks for the opening of an assistant turn at the end. The expected
        // text is 62 bytes, well within the buffer; a result above 256 would mean truncated
        // output.
        const int n = llama_chat_apply_template(chat_template, &message, 1, true, formatted, sizeof formatted);
        ASSERT_GT(n, 0) << label;
        EXPECT_EQ(std::string(formatted, static_cast<std::size_t>(n)),
                  "<|im_start|>user\nПривет<|im_end|>\n<|im_start|>assistant\n")
            << label;
    }
}

TEST_F(TinyModelTest, WeightsAndGreedyDecodingAreAFunctionOfTheSeed) {
    TinyModelOptions seven, eight;
    seven.seed = 7;
    eight.seed = 8;
    ASSERT_TRUE(write_tiny_chat_model(m_dir / "a.gguf", seven).has_value());
    ASSERT_TRUE(write_tiny_chat_model(m_dir / "b.gguf", seven).has_value());
    ASSERT_TRUE(write_tiny_chat_model(m_dir / "c.gguf", eight).has_value());
    const std::string a = read_file(m_dir / "a.gguf");
    EXPECT_EQ(a, read_file(m_dir / "b.gguf"));
    EXPECT_NE(a, read_file(m_dir / "c.gguf"));
    // The seed may change weight values but not the layout, so the sizes still agree.
    EXPECT_EQ(a.size(), read_file(m_dir / "c.gguf").size());

    const auto first = load(m_dir / "a.gguf");
    const auto second = load(m_dir / "b.gguf");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const auto prompt = tokenize(llama_model_get_vocab(first.get()), "<|im_start|>user\nПривет<|im_end|>\n", true);
    const auto once = greedy_continuation(first.get(), prompt, 8);
    // Without this check, two runs that both broke off early could compare equal.
    ASSERT_EQ(once.size(), 8u);
    // The second file's model shows that equal files decode alike; repeating the first model shows
    // that nothing carries over between contexts.
    EXPECT_EQ(greedy_continuation(second.get(), prompt, 8), once);
    EXPECT_EQ(greedy_continuation(first.get(), prompt, 8), once);
}

// What llama.cpp tolerates but the tests would suffer from: tied output
// weights (llama.cpp falls back to token_embd, and a random model then mostly
// repeats its input) and F16 norms (they abort at the first decode).
TEST_F(TinyModelTest, FileHoldsASeparateOutputMatrixAndF32Norms) {
    const TinyModelOptions options;
    const auto path = m_dir / "model.gguf";
    ASSERT_TRUE(write_tiny_chat_model(path, options).has_value());
    ggml_context* data_owner = nullptr;
    // With no_alloc false, gguf_init_from_file also reads the tensor data and stores a new ggml
    // context in data_owner. Both results are wrapped before the first ASSERT, so an early return
    // still frees them.
    gguf_init_params params{/*no_alloc=*/false, &data_owner};
    gguf_context_ptr gguf(gguf_init_from_file(path.c_str(), params));
    ggml_context_ptr data(data_owner);
    ASSERT_NE(gguf, nullptr);

    // For the default two layers this is 3 + 9 * 2 = 21 tensors.
    EXPECT_EQ(gguf_get_n_tensors(gguf.get()), 3 + 9 * std::int64_t{options.n_layer});
    const ggml_tensor* embedding = ggml_get_tensor(data.get(), "token_embd.weight");
    const ggml_tensor* output = ggml_get_tensor(data.get(), "output.weight");
    ASSERT_NE(embedding, nullptr);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->ne[0], options.n_embd);
    EXPECT_EQ(output->ne[1], kTinyVocabSize);
    // The sizes must match first, because memcmp reads that many bytes from both tensors.
    ASSERT_EQ(ggml_nbytes(output), ggml_nbytes(embedding));
    EXPECT_NE(std::memcmp(output->data, embedding->data, ggml_nbytes(output)), 0);

    for (std::int64_t id = 0; id < gguf_get_n_tensors(gguf.get()); ++id) {
        const std::string name = gguf_get_tensor_name(gguf.get(), id);
        EXPECT_EQ(gguf_get_tensor_type(gguf.get(), id), GGML_TYPE_F32) << name;
        if (name.ends_with("_norm.weight")) {
            // ggml sets unused dimensions to 1, so ne[1] == 1 tells a vector from a matrix.
            EXPECT_EQ(gguf_get_tensor_ne(gguf.get(), id)[1], 1) << name;
        }
    }
}

TEST_F(TinyModelTest, ReportsImpossibleShapesAndUnwritablePaths) {
    struct Case {
        const char* label;
        TinyModelOptions options;
        std::string file_name;
        std::string error;
    };
    const auto missing_dir = m_dir / "missing" / "model.gguf";
    // Designated initializers leave the other options at their defaults, so each row breaks one
    // rule: 64 is no multiple of 5, while 20 / 4 divides evenly but gives the odd head size 5. The
    // last row has valid options, so its error comes from opening the file.
    const Case cases[] = {
        {"no heads", {.n_head = 0}, "model.gguf",
         "generated model: n_embd, n_layer, n_head, n_ff and n_ctx_train must be positive"},
        {"uneven heads", {.n_embd = 64, .n_head = 5}, "model.gguf",
         "generated model: n_embd (64) is not a multiple of n_head (5)"},
        {"odd head size", {.n_embd = 20, .n_head = 4}, "model.gguf",
         "generated model: the head size n_embd / n_head (5) must be even"},
        {"missing directory", {}, "missing/model.gguf",
         "open(" + missing_dir.string() + "): No such file or directory"},
    };
    for (const Case& c : cases) {
        const auto path = m_dir / c.file_name;
        const auto written = write_tiny_chat_model(path, c.options);
        ASSERT_FALSE(written.has_value()) << c.label;
        EXPECT_EQ(written.error(), c.error) << c.label;
        // A refused model must not leave a file behind. The shape cases share one path, so a
        // leftover would also trip the cases after it.
        EXPECT_FALSE(std::filesystem::exists(path)) << c.label;
    }
}

}  // namespace
}  // namespace quillon::testing
