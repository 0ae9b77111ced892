#include "attachments/ocr.h"

#include <memory>
#include <cstdint>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include "attachments/read_document.h"

namespace quillon::attachments {

namespace {

constexpr const char* kLanguages = "rus+eng";

struct PixFree {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixFree>;

struct TessEnd {
    void operator()(tesseract::TessBaseAPI* api) const {
        api->End();
        delete api;
    }
};

// Grey, straightened: Tesseract reads a page turned by a few degrees far
// worse than a level one.
PixPtr prepared(Pix* source) {
    PixPtr grey(pixConvertTo8(source, 0));
    if (!grey) return nullptr;
    PixPtr level(pixDeskew(grey.get(), 0));
    return level ? std::move(level) : std::move(grey);
}

using TessPtr = std::unique_ptr<tesseract::TessBaseAPI, TessEnd>;

Result<TessPtr> new_engine() {
    TessPtr api(new tesseract::TessBaseAPI());
    if (api->Init(nullptr, kLanguages, tesseract::OEM_LSTM_ONLY) != 0)
        return make_error("Tesseract: no language data for " + std::string(kLanguages));
    api->SetPageSegMode(tesseract::PSM_AUTO);
    return api;
}

Result<std::string> recognize_with(tesseract::TessBaseAPI* api, Pix* pix, int dpi) {
    PixPtr page = prepared(pix);
    if (!page) return make_error("leptonica: the image could not be converted");
    api->SetImage(page.get());
    api->SetSourceResolution(dpi);
    std::unique_ptr<char[]> text(api->GetUTF8Text());
    return text ? std::string(text.get()) : std::string();
}

bool has_letters(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return false;
}

}  // namespace

Result<std::string> recognize_image_file_bytes(std::string_view bytes, std::string_view name) {
    const auto* data = reinterpret_cast<const l_uint8*>(bytes.data());
    l_int32 format = 0, width = 0, height = 0, bps = 0, spp = 0, colormap = 0;
    if (pixReadHeaderMem(data, bytes.size(), &format, &width, &height, &bps, &spp, &colormap) != 0 || width <= 0 ||
        height <= 0)
        return make_error("Изображение " + quoted_name(name) + " повреждено или в формате, который не читается.");
    if (static_cast<std::size_t>(width) * static_cast<std::size_t>(height) > kMaxImagePixels)
        return make_error("Изображение " + quoted_name(name) +
                          " слишком большое (больше 100 мегапикселей): уменьшите его и прикрепите снова.");
    PixPtr pix(pixReadMem(data, bytes.size()));
    if (!pix) return make_error("Изображение " + quoted_name(name) + " повреждено или в формате, который не читается.");
    l_int32 xres = pixGetXRes(pix.get());
    auto engine = new_engine();
    if (!engine)
        return make_error("Изображение " + quoted_name(name) + " не удалось распознать.\nПодробности: " + engine.error());
    auto text = recognize_with(engine->get(), pix.get(), xres >= 70 && xres <= 1200 ? xres : 300);
    if (!text)
        return make_error("Изображение " + quoted_name(name) + " не удалось распознать.\nПодробности: " + text.error());
    if (!has_letters(*text)) return make_error("На изображении " + quoted_name(name) + " не удалось распознать текст.");
    return text;
}

struct PageRecognizer::Engine {
    TessPtr api;
};

PageRecognizer::PageRecognizer() = default;
PageRecognizer::~PageRecognizer() = default;

Result<std::string> PageRecognizer::recognize_pixels(const unsigned char* data, int width, int height, int stride,
                                                     int dpi) {
    if (!m_engine) {
        auto engine = new_engine();
        if (!engine) return Error{engine.error()};
        m_engine = std::make_unique<Engine>(Engine{std::move(*engine)});
    }
    PixPtr pix(pixCreate(width, height, 32));
    if (!pix) return make_error("leptonica: no memory for the page");
    l_uint32* out = pixGetData(pix.get());
    const l_int32 words = pixGetWpl(pix.get());
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        // leptonica's 32-bit pixels are 0xRRGGBBAA.
        for (int x = 0; x < width; ++x) out[static_cast<std::size_t>(y) * words + x] = (row[x] << 8) | 0xFF;
    }
    pixSetResolution(pix.get(), dpi, dpi);
    return recognize_with(m_engine->api.get(), pix.get(), dpi);
}

}  // namespace quillon::attachments
