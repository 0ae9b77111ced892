/*
 * Turns a shape and a seed into a quantized model file, with the file name as the only cache key.
 * A hit returns at once; a miss writes F16 weights, quantizes them into a second partial file and
 * renames that.
 */
#include "bench/made_models.h"

#include <string>
#include <system_error>

#include "bench/bench_support.h"
#include "llama_runtime/compute_backends.h"

namespace quillon::bench {

namespace fs = std::filesystem;

fs::path made_model_name(testing::Qwen2Shape shape, std::uint32_t seed) {
    // The type in this suffix must match the one passed to the quantizer below, or cached files
    // would be mislabelled.
    return "quillon-qwen2-" + std::string(testing::qwen2_shape_name(shape)) + "-seed" + std::to_string(seed) +
           "-Q4_K_M.gguf";
}

Result<fs::path> made_qwen2_model(const fs::path& dir, testing::Qwen2Shape shape, std::uint32_t seed, int threads,
                                  const fs::path& log) {
    const fs::path model = dir / made_model_name(shape, seed);
    std::error_code error;
    // Only existence is tested, not content; a failed lookup counts as a miss.
    if (fs::is_regular_file(model, error)) return model;

    const fs::path f16 = model.string() + ".f16.part";
    const fs::path quantized = model.string() + ".part";
    // Both partial files go on every path out; the model only by the rename.
    struct RemoveParts {
        // References are enough, since both paths are declared before the guard and so outlive it.
        const fs::path& a;
        const fs::path& b;
        ~RemoveParts() {
            std::error_code ignored;
            fs::remove(a, ignored);
            fs::remove(b, ignored);
        }
    } remove_parts{f16, quantized};

    if (auto written = testing::write_qwen2_chat_model(f16, shape, seed); !written) return Error{written.error()};
    auto output = run_program(QUILLON_LLAMA_QUANTIZE, {f16.string(), quantized.string(), "Q4_K_M", std::to_string(threads)},
                              log, llama_runtime::backend_module_dir());
    if (!output) return Error{output.error()};
    // Both names share a folder, so no move across file systems is needed. The guard then finds
    // the quantized partial gone, which remove does not treat as an error.
    fs::rename(quantized, model, error);
    if (error) return make_error("rename(" + quantized.string() + ", " + model.string() + "): " + error.message());
    return model;
}

}  // namespace quillon::bench
