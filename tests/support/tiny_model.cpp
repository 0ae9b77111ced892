#include "support/tiny_model.h"

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "ggml-cpp.h"
#include "ggml.h"
#include "gguf.h"
#include "support/gguf_stream_writer.h"
#include "support/random_weights.h"

namespace quillon::testing {
namespace {

// Everything that differs between the tiny and the large model.
struct ModelShape {
    const char* name;
    std::uint32_t n_embd, n_layer, n_head, n_ff, n_ctx_train, n_vocab;
    ggml_type matrix_type;  // GGML_TYPE_F32 or GGML_TYPE_F16; norms are always F32
};

// Code points below U+0800 only: the byte-to-unicode table and Cyrillic.
void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// GPT-2's byte-to-unicode spelling: printable Latin-1 bytes stand for
// themselves, the other 68 bytes are moved to U+0100 onwards in byte order.
// llama.cpp's BPE tokenizer spells each input byte this way before looking it
// up, so these 256 tokens make every byte string tokenizable without merges.
std::vector<std::string> byte_token_spellings() {
    std::vector<std::string> spellings(256);
    std::uint32_t moved = 0;
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        const bool printable = (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || byte >= 174;
        append_utf8(spellings[byte], printable ? byte : 256 + moved++);
    }
    return spellings;
}

constexpr std::int32_t kTokenTypeNormal = 1, kTokenTypeControl = 3;

// The k-th filler word of the large vocabulary: a space and two or three
// lowercase Cyrillic letters, every k a different word.
std::string filler_word(std::size_t k) {
    static constexpr char32_t kLetters[] = U"абвгдеёжзийклмнопрстуфхцчшщъыьэюя";
    constexpr std::size_t n = std::size(kLetters) - 1;
    std::vector<char32_t> letters;
    if (k < n * n) {
        letters = {kLetters[k / n], kLetters[k % n]};
    } else {
        k -= n * n;
        letters = {kLetters[k / (n * n) % n], kLetters[k / n % n], kLetters[k % n]};
    }
    std::string word = " ";
    for (char32_t letter : letters) append_utf8(word, letter);
    return word;
}

// ChatML in Jinja; each "\\n" leaves Jinja the two-character escape for a newline.
constexpr const char* kChatTemplate =
    "{% for message in messages %}"
    "{{ '<|im_start|>' + message['role'] + '\\n' + message['content'] + '<|im_end|>' + '\\n' }}"
    "{% endfor %}"
    "{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}{% endif %}";

// The same template over the other markers.
constexpr const char* kOtherChatTemplate =
    "{% for message in messages %}"
    "{{ '<|turn_start|>' + message['role'] + '\\n' + message['content'] + '<|turn_end|>' + '\\n' }}"
    "{% endfor %}"
    "{% if add_generation_prompt %}{{ '<|turn_start|>assistant\\n' }}{% endif %}";

void set_tokenizer(gguf_context* gguf, std::uint32_t n_vocab, TinyChatMarkers markers = TinyChatMarkers::ChatMl) {
    std::vector<std::string> tokens = byte_token_spellings();
    std::vector<std::int32_t> types(tokens.size(), kTokenTypeNormal);
    const bool chatml = markers == TinyChatMarkers::ChatMl;
    for (const char* marker : {chatml ? "<|im_start|>" : kOtherTurnStart, chatml ? "<|im_end|>" : kOtherTurnEnd,
                               "<think>", "</think>", "<|pad|>"}) {
        tokens.emplace_back(marker);
        types.push_back(kTokenTypeControl);
    }
    // The large vocabulary is filled with ordinary multi-byte words. Without
    // merges the tokenizer never produces them, and unlike control tokens they
    // stay out of the special-token scan of every tokenize call; but a random
    // model generates them, so a benchmark streams Russian-looking text.
    const std::vector<std::string> spellings = byte_token_spellings();
    for (std::size_t k = 0; tokens.size() < n_vocab; ++k) {
        std::string spelled;
        for (const char byte : filler_word(k)) spelled += spellings[static_cast<unsigned char>(byte)];
        tokens.push_back(std::move(spelled));
        types.push_back(kTokenTypeNormal);
    }

    std::vector<const char*> token_texts;
    token_texts.reserve(tokens.size());
    for (const std::string& token : tokens) token_texts.push_back(token.c_str());

    gguf_set_val_str(gguf, "tokenizer.ggml.model", "gpt2");
    gguf_set_val_str(gguf, "tokenizer.ggml.pre", "default");
    gguf_set_arr_str(gguf, "tokenizer.ggml.tokens", token_texts.data(), token_texts.size());
    gguf_set_arr_data(gguf, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, types.data(), types.size());
    // llama.cpp refuses a gpt2 vocabulary without this key; empty is fine.
    gguf_set_arr_str(gguf, "tokenizer.ggml.merges", nullptr, 0);
    // Without an explicit BOS the gpt2 default id lands on a byte token.
    gguf_set_val_u32(gguf, "tokenizer.ggml.bos_token_id", kTinyImStart);
    gguf_set_val_u32(gguf, "tokenizer.ggml.eos_token_id", kTinyImEnd);
    gguf_set_val_u32(gguf, "tokenizer.ggml.eot_token_id", kTinyImEnd);
    gguf_set_val_u32(gguf, "tokenizer.ggml.padding_token_id", kTinyPad);
    gguf_set_val_bool(gguf, "tokenizer.ggml.add_bos_token", false);
    gguf_set_val_bool(gguf, "tokenizer.ggml.add_eos_token", false);
    gguf_set_val_str(gguf, "tokenizer.chat_template", chatml ? kChatTemplate : kOtherChatTemplate);
}

void set_hyperparameters(gguf_context* gguf, const ModelShape& shape) {
    gguf_set_val_str(gguf, "general.architecture", "llama");
    gguf_set_val_str(gguf, "general.name", shape.name);
    // llama_ftype: 0 = all F32, 1 = mostly F16.
    gguf_set_val_u32(gguf, "general.file_type", shape.matrix_type == GGML_TYPE_F16 ? 1 : 0);
    gguf_set_val_u32(gguf, "llama.vocab_size", shape.n_vocab);
    gguf_set_val_u32(gguf, "llama.context_length", shape.n_ctx_train);
    gguf_set_val_u32(gguf, "llama.embedding_length", shape.n_embd);
    gguf_set_val_u32(gguf, "llama.block_count", shape.n_layer);
    gguf_set_val_u32(gguf, "llama.feed_forward_length", shape.n_ff);
    gguf_set_val_u32(gguf, "llama.attention.head_count", shape.n_head);
    gguf_set_val_u32(gguf, "llama.attention.head_count_kv", shape.n_head);
    gguf_set_val_f32(gguf, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
    gguf_set_val_u32(gguf, "llama.rope.dimension_count", shape.n_embd / shape.n_head);
    gguf_set_val_f32(gguf, "llama.rope.freq_base", 10000.0f);
}

// Declares every tensor llama.cpp's llama architecture expects, in the order
// of the file, with no data: the data is streamed later. The descriptors live
// in tensors, which must outlive the gguf context's use of them.
void add_tensors(gguf_context* gguf, ggml_context* tensors, const ModelShape& shape) {
    const std::int64_t embd = shape.n_embd, ff = shape.n_ff, vocab = shape.n_vocab;
    auto add = [&](const std::string& name, std::int64_t ne0, std::int64_t ne1) {
        ggml_tensor* tensor = ne1 == 0 ? ggml_new_tensor_1d(tensors, GGML_TYPE_F32, ne0)
                                       : ggml_new_tensor_2d(tensors, shape.matrix_type, ne0, ne1);
        ggml_set_name(tensor, name.c_str());
        gguf_add_tensor(gguf, tensor);
    };
    add("token_embd.weight", embd, vocab);
    for (std::uint32_t layer = 0; layer < shape.n_layer; ++layer) {
        const std::string blk = "blk." + std::to_string(layer) + ".";
        add(blk + "attn_norm.weight", embd, 0);
        add(blk + "attn_q.weight", embd, embd);
        add(blk + "attn_k.weight", embd, embd);
        add(blk + "attn_v.weight", embd, embd);
        add(blk + "attn_output.weight", embd, embd);
        add(blk + "ffn_norm.weight", embd, 0);
        add(blk + "ffn_gate.weight", embd, ff);
        add(blk + "ffn_up.weight", embd, ff);
        add(blk + "ffn_down.weight", ff, embd);
    }
    add("output_norm.weight", embd, 0);
    // A separate output matrix: with tied embeddings a random model's greedy
    // choice is mostly the token it was just given.
    add("output.weight", embd, vocab);
}

Result<void> check_shape(const ModelShape& shape) {
    auto fail = [](const std::string& what) { return make_error(std::string("generated model: ") + what); };
    if (shape.n_embd == 0 || shape.n_layer == 0 || shape.n_head == 0 || shape.n_ff == 0 || shape.n_ctx_train == 0)
        return fail("n_embd, n_layer, n_head, n_ff and n_ctx_train must be positive");
    if (shape.n_embd % shape.n_head != 0)
        return fail("n_embd (" + std::to_string(shape.n_embd) + ") is not a multiple of n_head (" +
                    std::to_string(shape.n_head) + ")");
    // RoPE rotates pairs of dimensions within each head.
    if ((shape.n_embd / shape.n_head) % 2 != 0)
        return fail("the head size n_embd / n_head (" + std::to_string(shape.n_embd / shape.n_head) + ") must be even");
    return {};
}

Result<void> write_chat_model(const std::filesystem::path& path, const ModelShape& shape, const TensorFill& fill,
                              TinyChatMarkers markers = TinyChatMarkers::ChatMl) {
    if (auto valid = check_shape(shape); !valid) return valid;

    gguf_context_ptr gguf(gguf_init_empty());
    const std::size_t n_tensors = 3 + 9 * std::size_t{shape.n_layer};
    ggml_init_params params{};
    params.mem_size = n_tensors * ggml_tensor_overhead();
    params.no_alloc = true;
    ggml_context_ptr tensors(ggml_init(params));
    if (!gguf || !tensors) return make_error("generated model: out of memory");

    set_hyperparameters(gguf.get(), shape);
    set_tokenizer(gguf.get(), shape.n_vocab, markers);
    add_tensors(gguf.get(), tensors.get(), shape);

    return write_gguf_streamed(path, gguf.get(), fill);
}

}  // namespace

Result<void> write_tiny_chat_model(const std::filesystem::path& path, const TinyModelOptions& options) {
    const ModelShape shape{"Quillon tiny chat model", options.n_embd, options.n_layer, options.n_head,
                           options.n_ff, options.n_ctx_train, kTinyVocabSize, GGML_TYPE_F32};
    SplitMix64 random(stream_seed(options.seed));
    if (options.script.empty()) {
        return write_chat_model(path, shape, [&random](std::string_view, std::size_t, void* dst, std::size_t n) {
            auto* values = static_cast<float*>(dst);
            for (std::size_t i = 0; i < n; ++i) values[i] = random.uniform(kWeightAmplitude);
        }, options.markers);
    }

    // The scripted model. Every layer's output projections are zero, so the
    // residual stream, and with it the final hidden state, is the current
    // token's embedding: a one-hot vector on the dimension given to that
    // token (dimension 0 for every token the script does not name). The
    // output matrix then maps each dimension to its next token with logit
    // sqrt(n_embd), every other token getting 0 (or less, for the end of turn
    // of a model that never ends).
    std::vector<std::int32_t> dimension_of(kTinyVocabSize, 0);
    std::vector<std::int32_t> next_for_dimension(options.n_embd, options.otherwise);
    std::int32_t dimensions = 1;
    for (const ScriptedStep& step : options.script) {
        if (step.after < 0 || step.after >= kTinyVocabSize || step.next < 0 || step.next >= kTinyVocabSize)
            return make_error("generated model: a scripted token is outside the vocabulary");
        if (dimension_of[static_cast<std::size_t>(step.after)] != 0)
            return make_error("generated model: token " + std::to_string(step.after) + " is scripted twice");
        if (dimensions == static_cast<std::int32_t>(options.n_embd))
            return make_error("generated model: the script names more tokens than n_embd - 1");
        dimension_of[static_cast<std::size_t>(step.after)] = dimensions;
        next_for_dimension[static_cast<std::size_t>(dimensions)] = step.next;
        ++dimensions;
    }
    const std::size_t embd = options.n_embd;
    return write_chat_model(path, shape, [&](std::string_view tensor, std::size_t first, void* dst, std::size_t n) {
        auto* values = static_cast<float*>(dst);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t row = (first + i) / embd, column = (first + i) % embd;
            if (tensor == "token_embd.weight") {
                values[i] = static_cast<std::int32_t>(column) == dimension_of[row] ? 1.0f : 0.0f;
            } else if (tensor == "output.weight") {
                const auto token = static_cast<std::int32_t>(row);
                if (next_for_dimension[column] == token) {
                    values[i] = 1.0f;
                } else {
                    values[i] = token == kTinyImEnd && options.never_ends ? -1.0f : 0.0f;
                }
            } else if (tensor.ends_with("attn_output.weight") || tensor.ends_with("ffn_down.weight")) {
                values[i] = 0.0f;
            } else {
                values[i] = random.uniform(kWeightAmplitude);
            }
        }
    }, options.markers);
}

Result<void> write_large_chat_model(const std::filesystem::path& path, std::uint32_t seed) {
    const ModelShape shape{"Quillon benchmark chat model", 1024, 24, 16, 2816, 32768, 32000, GGML_TYPE_F16};

    // Drawing 374 M values one by one would take seconds; copying from a pool
    // is as fast as the disk.
    F16WeightPool pool(seed);
    return write_chat_model(path, shape, [&pool](std::string_view, std::size_t, void* dst, std::size_t n_elements) {
        pool.fill(static_cast<ggml_fp16_t*>(dst), n_elements);
    });
}

}  // namespace quillon::testing
