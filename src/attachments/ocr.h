#pragma once

// Text recognized on an image of a page: Tesseract (Russian and English
// models from Debian's tesseract-ocr-rus and -eng) over the image as
// leptonica reads it, turned to grey and straightened (leptonica's deskew)
// first. Images above kMaxImagePixels are refused from their header alone,
// before they are decoded.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

struct Pix;

namespace quillon::attachments {

// 100 megapixels: an A4 page at 1,000 dpi is 87.
inline constexpr std::size_t kMaxImagePixels = 100u * 1000u * 1000u;

// The image file's text (JPEG, PNG, TIFF, WebP, as leptonica reads them).
// Errors are Russian sentences naming the file: too large, unreadable, no
// text found («На изображении «NAME» не удалось распознать текст.»).
Result<std::string> recognize_image_file_bytes(std::string_view bytes, std::string_view name);

// Recognizes the pages of one document with one Tesseract engine, loaded on
// the first page that needs it (it takes a second and about 100 MB).
class PageRecognizer {
public:
    PageRecognizer();
    ~PageRecognizer();
    PageRecognizer(const PageRecognizer&) = delete;
    PageRecognizer& operator=(const PageRecognizer&) = delete;

    // The text of a page in memory as 32-bit pixels (0xAARRGGBB, rows stride
    // bytes apart) at dpi; empty when none is found. Errors are Tesseract's
    // or leptonica's own.
    Result<std::string> recognize_pixels(const unsigned char* data, int width, int height, int stride, int dpi);

    struct Engine;

private:
    std::unique_ptr<Engine> m_engine;
};

}  // namespace quillon::attachments
