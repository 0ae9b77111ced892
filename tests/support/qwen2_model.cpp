/*
 * Writes a qwen2 GGUF file from three inputs: the tokenizer keys of a vocabulary file, a fixed
 * table of dimensions and a seeded pool of F16 values. write_qwen2_chat_model copies the tokenizer
 * first, since that step strips all other keys and returns the token count that sizes the
 * embedding; then it sets the hyper-parameters, declares the tensors without data and streams the
 * values. The steps share one gguf context, and the ggml context with the tensor descriptors lives
 * until the streaming returns.
 */
#include "support/qwen2_model.h"

#include <cstddef>
#include <string>

#include "ggml-cpp.h"
#include "ggml.h"
#include "gguf.h"
#include "support/gguf_stream_writer.h"
#include "support/random_weights.h"

namespace quillon::testing {
namespace {

constexpr std::uint32_t kContextLength = 32768;

// Copies every tokenizer key of the vocabulary file. gguf_set_kv copies all
// keys with their types (strings, arrays of strings or numbers, numbers,
// booleans); the file's own general.* keys are then dropped, since they
// describe the vocabulary file, not this model.
Result<std::size_t> copy_tokenizer(gguf_context* gguf, const std::filesystem::path& vocabulary) {
    gguf_init_params params{};
    params.no_alloc = true;
    gguf_context_ptr source(gguf_init_from_file(vocabulary.c_str(), params));
    if (!source) return make_error("read(" + vocabulary.string() + "): not a GGUF file or not readable");
    // The token list is required because its length becomes the row count of the embedding and
    // output matrices.
    const std::int64_t tokens = gguf_find_key(source.get(), "tokenizer.ggml.tokens");
    if (tokens < 0) return make_error("read(" + vocabulary.string() + "): no tokenizer.ggml.tokens");
    const std::size_t n_vocab = gguf_get_arr_n(source.get(), tokens);

    gguf_set_kv(gguf, source.get());
    // Runs from the last id down: a removal shifts the later entries by one, so counting up would
    // skip the entry after each removed key.
    for (std::int64_t id = gguf_get_n_kv(gguf) - 1; id >= 0; --id) {
        // Copied into a string, since gguf_get_key points into the entry that the next line may
        // erase.
        const std::string key = gguf_get_key(gguf, id);
        if (!key.starts_with("tokenizer.")) gguf_remove_key(gguf, key.c_str());
    }
    return n_vocab;
}

void set_hyperparameters(gguf_context* gguf, Qwen2Shape shape, const Qwen2Dimensions& d) {
    const std::string name = "Quillon qwen2 " + std::string(qwen2_shape_name(shape)) + " benchmark model";
    gguf_set_val_str(gguf, "general.architecture", "qwen2");
    gguf_set_val_str(gguf, "general.name", name.c_str());
    // llama_ftype 1: mostly F16.
    gguf_set_val_u32(gguf, "general.file_type", 1);
    gguf_set_val_u32(gguf, "qwen2.context_length", kContextLength);
    gguf_set_val_u32(gguf, "qwen2.embedding_length", d.n_embd);
    gguf_set_val_u32(gguf, "qwen2.block_count", d.n_layer);
    gguf_set_val_u32(gguf, "qwen2.feed_forward_length", d.n_ff);
    gguf_set_val_u32(gguf, "qwen2.attention.head_count", d.n_head);
    // Has to agree with the k and v widths in add_tensors, because llama.cpp checks tensor shapes
    // against these keys.
    gguf_set_val_u32(gguf, "qwen2.attention.head_count_kv", d.n_head_kv);
    gguf_set_val_f32(gguf, "qwen2.rope.freq_base", 1000000.0f);
    gguf_set_val_f32(gguf, "qwen2.attention.layer_norm_rms_epsilon", 1e-6f);
}

// Every tensor llama.cpp's qwen2 architecture reads, in file order, without
// data. The descriptors live in tensors, which must outlive gguf's use of them.
void add_tensors(gguf_context* gguf, ggml_context* tensors, const Qwen2Dimensions& d, std::int64_t n_vocab) {
    const std::int64_t embd = d.n_embd, ff = d.n_ff;
    // Head size times the number of KV heads: 3584 / 28 * 4 = 512 for medium, 64 / 4 * 2 = 32 for
    // tiny.
    const std::int64_t kv = embd / d.n_head * d.n_head_kv;
    // An ne1 of 0 marks a vector, stored as F32; anything else is an F16 matrix with rows of ne0
    // values.
    auto add = [&](const std::string& name, std::int64_t ne0, std::int64_t ne1) {
        ggml_tensor* tensor = ne1 == 0 ? ggml_new_tensor_1d(tensors, GGML_TYPE_F32, ne0)
                                       : ggml_new_tensor_2d(tensors, GGML_TYPE_F16, ne0, ne1);
        // The name comes first because gguf records the tensor under the name it has when it is
        // added.
        ggml_set_name(tensor, name.c_str());
        gguf_add_tensor(gguf, tensor);
    };
    add("token_embd.weight", embd, n_vocab);
    for (std::uint32_t layer = 0; layer < d.n_layer; ++layer) {
        const std::string blk = "blk." + std::to_string(layer) + ".";
        add(blk + "attn_norm.weight", embd, 0);
        add(blk + "attn_q.weight", embd, embd);
        add(blk + "attn_q.bias", embd, 0);
        add(blk + "attn_k.weight", embd, kv);
        add(blk + "attn_k.bias", kv, 0);
        add(blk + "attn_v.weight", embd, kv);
        add(blk + "attn_v.bias", kv, 0);
        add(blk + "attn_output.weight", embd, embd);
        add(blk + "ffn_norm.weight", embd, 0);
        add(blk + "ffn_gate.weight", embd, ff);
        add(blk + "ffn_up.weight", embd, ff);
        add(blk + "ffn_down.weight", ff, embd);
    }
    add("output_norm.weight", embd, 0);
    if (!d.tied_output) add("output.weight", embd, n_vocab);
}

}  // namespace

Qwen2Dimensions qwen2_dimensions(Qwen2Shape shape) {
    switch (shape) {
        case Qwen2Shape::tiny:
            return {64, 2, 4, 2, 128, true};
        case Qwen2Shape::small:
            return {2048, 36, 16, 2, 11008, true};
        case Qwen2Shape::medium:
            return {3584, 28, 28, 4, 18944, false};
    }
    // Reached only by a value that is none of the enumerators; every field is then zero or false.
    return {};
}

std::optional<Qwen2Shape> parse_qwen2_shape(std::string_view name) {
    // Matching through qwen2_shape_name keeps both directions in step, but a new shape must also
    // join this list to be parsed.
    for (Qwen2Shape shape : {Qwen2Shape::tiny, Qwen2Shape::small, Qwen2Shape::medium}) {
        if (name == qwen2_shape_name(shape)) return shape;
    }
    return std::nullopt;
}

std::string_view qwen2_shape_name(Qwen2Shape shape) {
    switch (shape) {
        case Qwen2Shape::tiny:
            return "tiny";
        case Qwen2Shape::small:
            return "3b";
        case Qwen2Shape::medium:
            return "7b";
    }
    return "";
}

std::filesystem::path qwen2_vocabulary_file() { return QUILLON_QWEN2_VOCABULARY; }

Result<void> write_qwen2_chat_model(const std::filesystem::path& path, Qwen2Shape shape, std::uint32_t seed,
                                    const std::filesystem::path& vocabulary) {
    const Qwen2Dimensions d = qwen2_dimensions(shape);
    gguf_context_ptr gguf(gguf_init_empty());
    ggml_init_params params{};
    // One descriptor per tensor: 12 for each layer plus the embedding, the output norm and the
    // output matrix. Tiny reserves 3 + 12 * 2 = 27 and uses 26, as its output is tied. A tensor
    // added in add_tensors needs its slot here.
    params.mem_size = (3 + 12 * std::size_t{d.n_layer}) * ggml_tensor_overhead();
    params.no_alloc = true;
    ggml_context_ptr tensors(ggml_init(params));
    if (!gguf || !tensors) return make_error("generated model: out of memory");

    auto n_vocab = copy_tokenizer(gguf.get(), vocabulary);
    // Returning here, before the writer is given the path, means a bad vocabulary creates no
    // output file.
    if (!n_vocab) return Error{n_vocab.error()};
    set_hyperparameters(gguf.get(), shape, d);
    add_tensors(gguf.get(), tensors.get(), d, static_cast<std::int64_t>(*n_vocab));

    F16WeightPool pool(seed);
    // Name and offset are ignored: the values depend only on how many elements the pool has given
    // out before, so the tensor order is part of what makes a seed reproducible.
    return write_gguf_streamed(path, gguf.get(), [&pool](std::string_view, std::size_t, void* dst, std::size_t n) {
        pool.fill(static_cast<ggml_fp16_t*>(dst), n);
    });
}

}  // namespace quillon::testing
