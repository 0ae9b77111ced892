// The generated qwen2 models: the real Qwen2 tokenizer carried over whole,
// a file llama.cpp loads and decodes, and the shapes of the real models.

#include "support/llama_backend.h"
#include "support/qwen2_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ggml-cpp.h"
#include "gguf.h"
#include "llama-cpp.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace quillon::testing {
namespace {


gguf_context_ptr read_gguf(const std::filesystem::path& path) {
    gguf_init_params params{};
    params.no_alloc = true;
    return gguf_context_ptr(gguf_init_from_file(path.c_str(), params));
}

// Bytes of one fixed-size value; the default covers the 64-bit integers and the double. Strings
// and arrays have no fixed size, so callers must sort them out first.
std::size_t scalar_size(gguf_type type) {
    switch (type) {
        case GGUF_TYPE_UINT8: case GGUF_TYPE_INT8: case GGUF_TYPE_BOOL: return 1;
        case GGUF_TYPE_UINT16: case GGUF_TYPE_INT16: return 2;
        case GGUF_TYPE_UINT32: case GGUF_TYPE_INT32: case GGUF_TYPE_FLOAT32: return 4;
        default: return 8;
    }
}

// Every tokenizer key of the vocabulary file is in the model with the same
// type and value, and the model has no tokenizer key of its own.
void expect_same_tokenizer(const gguf_context* vocabulary, const gguf_context* model) {
    std::size_t copied = 0;
    for (std::int64_t id = 0; id < gguf_get_n_kv(vocabulary); ++id) {
        const std::string key = gguf_get_key(vocabulary, id);
        if (!key.starts_with("tokenizer.")) continue;
        ++copied;
        const std::int64_t at = gguf_find_key(model, key.c_str());
        // A failed ASSERT returns from this helper only; the calling test carries on with its own
        // checks.
        ASSERT_GE(at, 0) << key;
        // The type is compared before any value is read, because the typed gguf getters abort the
        // process on a mismatch instead of reporting a test failure.
        const gguf_type type = gguf_get_kv_type(vocabulary, id);
        ASSERT_EQ(gguf_get_kv_type(model, at), type) << key;
        if (type == GGUF_TYPE_STRING) {
            EXPECT_STREQ(gguf_get_val_str(model, at), gguf_get_val_str(vocabulary, id)) << key;
        } else if (type != GGUF_TYPE_ARRAY) {
            EXPECT_EQ(std::memcmp(gguf_get_val_data(model, at), gguf_get_val_data(vocabulary, id), scalar_size(type)), 0)
                << key;
        } else {
            const gguf_type element = gguf_get_arr_type(vocabulary, id);
            const std::size_t n = gguf_get_arr_n(vocabulary, id);
            ASSERT_EQ(gguf_get_arr_type(model, at), element) << key;
            ASSERT_EQ(gguf_get_arr_n(model, at), n) << key;
            if (element == GGUF_TYPE_STRING) {
                // Differences are counted so that a broken copy gives one failure for the key, not
                // one for each of its many thousand strings.
                std::size_t differing = 0;
                for (std::size_t i = 0; i < n; ++i)
                    differing += std::strcmp(gguf_get_arr_str(model, at, i), gguf_get_arr_str(vocabulary, id, i)) != 0;
                EXPECT_EQ(differing, 0u) << key;
            } else {
                EXPECT_EQ(std::memcmp(gguf_get_arr_data(model, at), gguf_get_arr_data(vocabulary, id),
                                      n * scalar_size(element)),
                          0)
                    << key;
            }
        }
    }
    // The loop above finds missing or changed keys; comparing the counts also finds tokenizer keys
    // that only the model has.
    std::size_t in_model = 0;
    for (std::int64_t id = 0; id < gguf_get_n_kv(model); ++id)
        in_model += std::string_view(gguf_get_key(model, id)).starts_with("tokenizer.");
    EXPECT_EQ(in_model, copied);
    // The merges and the token types at least: a vocabulary without them would
    // not make a real tokenizer.
    EXPECT_GE(copied, 4u);
}

TEST(Qwen2Model, TinyShapeCarriesTheWholeVocabularyAndDecodes) {
    ensure_llama_backend();
    TempDir dir;
    const auto path = dir / "qwen2-tiny.gguf";
    const auto written = write_qwen2_chat_model(path, Qwen2Shape::tiny);
    ASSERT_TRUE(written.has_value()) << written.error();

    const auto vocabulary = read_gguf(qwen2_vocabulary_file());
    const auto file = read_gguf(path);
    ASSERT_NE(vocabulary, nullptr);
    ASSERT_NE(file, nullptr);
    expect_same_tokenizer(vocabulary.get(), file.get());
    // Finding the key also shows that the hyper-parameters were set after the copy step had
    // removed everything outside the tokenizer.
    EXPECT_STREQ(gguf_get_val_str(file.get(), gguf_find_key(file.get(), "general.architecture")), "qwen2");
    // Tied output: no output matrix; q, k and v have biases, F32 like the norms.
    EXPECT_LT(gguf_find_tensor(file.get(), "output.weight"), 0);
    // Layer 1 is the last of the tiny shape's two layers, so these lookups also show that the
    // layer loop ran to its end.
    for (const char* name : {"blk.1.attn_q.bias", "blk.1.attn_k.bias", "blk.1.attn_v.bias", "blk.1.attn_norm.weight"}) {
        const std::int64_t id = gguf_find_tensor(file.get(), name);
        ASSERT_GE(id, 0) << name;
        EXPECT_EQ(gguf_get_tensor_type(file.get(), id), GGML_TYPE_F32) << name;
    }
    // The model width is 64 over 4 heads, so a head is 16 wide and two KV heads give 32 rows,
    // where a full set of heads would give 64.
    EXPECT_EQ(gguf_get_tensor_ne(file.get(), gguf_find_tensor(file.get(), "blk.0.attn_k.weight"))[1], 32)
        << "two KV heads of 16";

    llama_model_params params = llama_model_default_params();
    // Returning true lets the load go on, false would cancel it; setting a callback also replaces
    // the default progress output.
    params.progress_callback = [](float, void*) { return true; };
    llama_model_ptr model(llama_model_load_from_file(path.c_str(), params));
    ASSERT_NE(model, nullptr);
    const llama_vocab* vocab = llama_model_get_vocab(model.get());
    const auto n_tokens = gguf_get_arr_n(vocabulary.get(), gguf_find_key(vocabulary.get(), "tokenizer.ggml.tokens"));
    EXPECT_EQ(static_cast<std::size_t>(llama_vocab_n_tokens(vocab)), n_tokens);

    // A real byte-level BPE: Russian comes out at several bytes a token.
    const std::string text = "Как вернуть часть денег за лечение зубов?";
    // Byte-level BPE yields at most one token per byte and no BOS is added, so a buffer of the
    // text's byte length is enough. A buffer too small would make llama_tokenize return a negative
    // number, which the assertion below catches.
    std::vector<llama_token> tokens(text.size());
    const int n = llama_tokenize(vocab, text.data(), static_cast<std::int32_t>(text.size()), tokens.data(),
                                 static_cast<std::int32_t>(tokens.size()), false, true);
    ASSERT_GT(n, 0);
    // The text has 34 two-byte letters, six spaces and a question mark, 75 bytes in all, so at
    // most 24 tokens pass. One token per letter would already fail.
    EXPECT_LT(n * 3, static_cast<int>(text.size()));
    tokens.resize(static_cast<std::size_t>(n));

    llama_context_params context_params = llama_context_default_params();
    context_params.n_ctx = 64;
    // The whole prompt goes through a single llama_decode call, so it has to fit in one batch as
    // well as in the context.
    context_params.n_batch = 64;
    context_params.n_threads = context_params.n_threads_batch = 2;
    llama_context_ptr context(llama_init_from_model(model.get(), context_params));
    ASSERT_NE(context, nullptr);
    // The batch only points at the tokens, so the vector must stay alive and unchanged through the
    // decode. Such a batch gives logits for its last token alone, which is what index -1 reads
    // below.
    ASSERT_EQ(llama_decode(context.get(), llama_batch_get_one(tokens.data(), n)), 0);
    const float* logits = llama_get_logits_ith(context.get(), -1);
    std::size_t finite = 0;
    // There is one logit for each vocabulary entry, so the bound is n_tokens, the vocabulary size,
    // and not n, the prompt length.
    for (std::size_t i = 0; i < n_tokens; ++i) finite += std::isfinite(logits[i]);
    EXPECT_EQ(finite, n_tokens);
}

TEST(Qwen2Model, SameSeedGivesTheSameFileAndAnotherSeedOtherWeights) {
    TempDir dir;
    for (const char* name : {"a.gguf", "b.gguf"}) ASSERT_TRUE(write_qwen2_chat_model(dir / name, Qwen2Shape::tiny, 7));
    ASSERT_TRUE(write_qwen2_chat_model(dir / "c.gguf", Qwen2Shape::tiny, 8));
    const std::string a = read_file(dir / "a.gguf"), b = read_file(dir / "b.gguf"), c = read_file(dir / "c.gguf");
    EXPECT_EQ(a, b);
    // The seed changes values but no shapes or keys, so the files differ in content and not in
    // length.
    EXPECT_EQ(a.size(), c.size());
    EXPECT_NE(a, c);
}

// The shapes are those of the real models: their parameter counts, from the
// dimensions and the vocabulary's 151,936 tokens, are the published ones.
TEST(Qwen2Model, RealShapesHaveTheRealModelsParameterCounts) {
    struct Case {
        Qwen2Shape shape;
        const char* name;
        double billions;
    };
    const Case cases[] = {{Qwen2Shape::small, "3b", 3.09}, {Qwen2Shape::medium, "7b", 7.62}};
    for (const Case& c : cases) {
        const Qwen2Dimensions d = qwen2_dimensions(c.shape);
        // Doubles, because the totals pass the 32-bit range of the dimension fields, while whole
        // numbers of this size are still exact.
        const double embd = d.n_embd, ff = d.n_ff, vocab = 151936;
        const double kv = embd / d.n_head * d.n_head_kv;
        // In order: two norms, q with its bias, k and v with theirs, the attention output and the
        // three FFN matrices. This repeats the tensor list of add_tensors by hand and does not
        // read it, so a change there must be made here too.
        const double layer = 2 * embd + (embd * embd + embd) + 2 * (embd * kv + kv) + embd * embd + 3 * embd * ff;
        // A tied embedding counts once, a separate output matrix adds a second, and the last term
        // is the output norm. For medium this is 2 * 544,538,624 + 28 * 233,057,792 + 3584 =
        // 7,614,699,008, within 0.01 billion of 7.62.
        const double total = embd * vocab * (d.tied_output ? 1 : 2) + d.n_layer * layer + embd;
        EXPECT_NEAR(total / 1e9, c.billions, 0.01) << c.name;
        EXPECT_EQ(qwen2_shape_name(c.shape), c.name);
        EXPECT_EQ(parse_qwen2_shape(c.name), c.shape) << c.name;
    }
    EXPECT_EQ(parse_qwen2_shape("tiny"), Qwen2Shape::tiny);
    // Names match exactly, including case.
    EXPECT_EQ(parse_qwen2_shape("3B"), std::nullopt);
}

// A missing file and one without the GGUF header fail in the same call and share one message. Both
// rounds use the same output path, so the second would also notice a file left by the first.
TEST(Qwen2Model, ReportsAnUnreadableVocabularyAndLeavesNoFile) {
    TempDir dir;
    write_file(dir / "not-gguf.gguf", "plain text");
    for (const char* vocabulary : {"missing.gguf", "not-gguf.gguf"}) {
        const auto path = dir / "model.gguf";
        const auto written = write_qwen2_chat_model(path, Qwen2Shape::tiny, 1, dir / vocabulary);
        ASSERT_FALSE(written.has_value()) << vocabulary;
        EXPECT_EQ(written.error(), "read(" + (dir / vocabulary).string() + "): not a GGUF file or not readable")
            << vocabulary;
        EXPECT_FALSE(std::filesystem::exists(path)) << vocabulary;
    }
}

}  // namespace
}  // namespace quillon::testing
