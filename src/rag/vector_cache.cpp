#include "rag/vector_cache.h"

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "storage/replace_file.h"

namespace quillon::rag {

namespace {

constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr std::uint8_t kPassageSeparator = 0xFF;
constexpr std::uint8_t kMagic[4] = {'F', 'D', 'E', 'C'};

void put_u32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void put_u64(std::uint8_t* at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint32_t get_u32(const std::uint8_t* at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    return value;
}
std::uint64_t get_u64(const std::uint8_t* at) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    return value;
}

std::optional<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return bytes;
}

// Replaces the cache file whole, unflushed: a file that a power loss damages
// fails its checks and is made again. Any failure leaves the older file (if
// any) in place and is not reported: the vectors are still used for this run.
void write_cache_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::path temporary = path;
    temporary.replace_extension("cache.tmp");
    (void)storage::replace_file(path, temporary,
                                {reinterpret_cast<const char*>(bytes.data()), bytes.size()},
                                storage::Durability::Unflushed);
}

std::optional<PassageVectorSet> read_cache_file(const VectorCacheLocation& location, const KnowledgeIndex& index,
                                                std::uint64_t fingerprint, std::uint32_t dimension) {
    return read_vector_cache_file(location.path, {dimension, static_cast<std::uint32_t>(index.passages.size()),
                                                  fingerprint, location.model_file_size});
}

std::optional<PassageVectorSet> embed_every_passage(const KnowledgeIndex& index, const EmbeddingEngine& engine) {
    std::vector<std::string_view> texts;
    texts.reserve(index.passages.size());
    for (const Passage& passage : index.passages) texts.emplace_back(passage.text);
    return embed_passage_texts(texts, engine);
}

}  // namespace

namespace {

template <class Texts, class TextOf>
std::uint64_t fingerprint_of(const Texts& texts, TextOf text_of) {
    std::uint64_t hash = kFnvOffsetBasis;
    const auto feed = [&hash](std::uint8_t byte) {
        hash ^= byte;
        hash *= kFnvPrime;
    };
    for (const auto& entry : texts) {
        for (char c : text_of(entry)) feed(static_cast<std::uint8_t>(c));
        feed(kPassageSeparator);
    }
    return hash;
}

}  // namespace

std::optional<PassageVectorSet> embed_passage_texts(std::span<const std::string_view> texts,
                                                    const EmbeddingEngine& engine, const std::function<bool()>& stopped) {
    PassageVectorSet vectors;
    vectors.reserve(texts.size());
    for (const std::string_view text : texts) {
        if (stopped && stopped()) return std::nullopt;
        auto vector = engine.embed_text(text, EmbedKind::passage);
        if (!vector) return std::nullopt;
        vectors.push_back(std::move(*vector));
    }
    return vectors;
}

std::optional<PassageVectorSet> read_vector_cache_file(const std::filesystem::path& path,
                                                       const VectorCacheExpectation& expected) {
    auto bytes = read_whole_file(path);
    if (!bytes) return std::nullopt;
    return decode_vector_cache(*bytes, expected);
}

std::uint64_t corpus_fingerprint(const KnowledgeIndex& index) {
    return fingerprint_of(index.passages, [](const Passage& passage) -> const std::string& { return passage.text; });
}

std::uint64_t texts_fingerprint(std::span<const std::string> texts) {
    return fingerprint_of(texts, [](const std::string& text) -> const std::string& { return text; });
}

std::vector<std::uint8_t> encode_vector_cache(const PassageVectorSet& vectors, std::uint64_t fingerprint,
                                              std::uint64_t model_file_size) {
    const std::size_t dimension = vectors.empty() ? 0 : vectors.front().size();
    std::vector<std::uint8_t> bytes(kVectorCacheHeaderBytes + vectors.size() * dimension * sizeof(float));
    std::memcpy(bytes.data(), kMagic, sizeof kMagic);
    put_u32(bytes.data() + 4, kVectorCacheVersion);
    put_u32(bytes.data() + 8, static_cast<std::uint32_t>(dimension));
    put_u32(bytes.data() + 12, static_cast<std::uint32_t>(vectors.size()));
    put_u64(bytes.data() + 16, fingerprint);
    put_u64(bytes.data() + 24, model_file_size);
    std::uint8_t* at = bytes.data() + kVectorCacheHeaderBytes;
    for (const std::vector<float>& vector : vectors) {
        // Every vector comes from the same model, so all have the first one's
        // width; the loop still never writes past the buffer.
        for (std::size_t i = 0; i < dimension; ++i, at += 4)
            put_u32(at, std::bit_cast<std::uint32_t>(i < vector.size() ? vector[i] : 0.0f));
    }
    return bytes;
}

std::optional<PassageVectorSet> decode_vector_cache(std::span<const std::uint8_t> bytes,
                                                    const VectorCacheExpectation& expected) {
    if (bytes.size() < kVectorCacheHeaderBytes) return std::nullopt;
    const std::uint8_t* header = bytes.data();
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return std::nullopt;
    if (get_u32(header + 4) != kVectorCacheVersion) return std::nullopt;
    if (get_u32(header + 8) != expected.dimension) return std::nullopt;
    if (get_u32(header + 12) != expected.count) return std::nullopt;
    if (get_u64(header + 16) != expected.fingerprint) return std::nullopt;
    if (get_u64(header + 24) != expected.model_file_size) return std::nullopt;
    // Vectors of no width say nothing, and their count would be bounded by
    // nothing in the file's length: a 32-byte file could ask for billions.
    if (expected.dimension == 0 && expected.count != 0) return std::nullopt;
    // The count of floats fits in 64 bits (two 32-bit factors), its size in
    // bytes may not: 2^31 vectors of 2^31 floats would wrap to a length of 0.
    const std::uint64_t floats = static_cast<std::uint64_t>(expected.count) * expected.dimension;
    const std::uint64_t body = bytes.size() - kVectorCacheHeaderBytes;
    if (body % sizeof(float) != 0 || body / sizeof(float) != floats) return std::nullopt;

    // Each vector is made as it is read: the file's length, checked above,
    // bounds what is allocated (a prototype vector would not be bounded by
    // it when there are no vectors at all).
    PassageVectorSet vectors;
    vectors.reserve(expected.count);
    const std::uint8_t* at = header + kVectorCacheHeaderBytes;
    for (std::uint32_t v = 0; v < expected.count; ++v) {
        std::vector<float>& vector = vectors.emplace_back(expected.dimension);
        for (float& component : vector) {
            component = std::bit_cast<float>(get_u32(at));
            at += 4;
        }
    }
    return vectors;
}

std::shared_ptr<const PassageVectorSet> PassageVectors::current() const {
    std::lock_guard lock(m_mutex);
    return m_vectors;
}

void PassageVectors::store_if_absent(PassageVectorSet vectors) {
    std::lock_guard lock(m_mutex);
    if (!m_vectors) m_vectors = std::make_shared<const PassageVectorSet>(std::move(vectors));
}

void ensure_passage_vectors(const KnowledgeIndex& index, const EmbeddingEngine& engine, PassageVectors& vectors) {
    if (vectors.current()) return;
    // Without a model there is nothing to read the file for and nothing to
    // build with (a corpus without passages would otherwise "build" an empty
    // set).
    if (!engine.embedding_model_loaded()) return;
    const std::uint64_t fingerprint = corpus_fingerprint(index);
    const std::optional<VectorCacheLocation> location = engine.vector_cache_location();

    if (location) {
        if (const std::uint32_t dimension = engine.embedding_dimension(); dimension != 0) {
            if (auto cached = read_cache_file(*location, index, fingerprint, dimension)) {
                vectors.store_if_absent(std::move(*cached));
                return;
            }
        }
    }

    auto built = embed_every_passage(index, engine);
    if (!built) return;
    if (location) write_cache_file(location->path, encode_vector_cache(*built, fingerprint, location->model_file_size));
    vectors.store_if_absent(std::move(*built));
}

PassageVectors& passage_vectors() {
    static auto* vectors = new PassageVectors();
    return *vectors;
}

}  // namespace quillon::rag
