// The DOCX and ODT reader over any bytes: a ZIP archive is told apart or
// refused, and what is read is pages whose headings stand at the start of a
// line of their page; a refusal is one sentence that names the file.

#include <string>

#include "attachments/office_reader.h"
#include "fuzz/fuzz_check.h"

using namespace quillon::attachments;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const OfficeFormat format : {office_format(bytes), OfficeFormat::docx, OfficeFormat::odt}) {
        auto pages = read_office_document(bytes, format, "f");
        if (!pages) {
            FUZZ_CHECK(pages.error().find("«f»") != std::string::npos);
            continue;
        }
        FUZZ_CHECK(!pages->empty());
        for (const auto& page : *pages) {
            for (std::size_t offset : page.heading_offsets) {
                FUZZ_CHECK(offset < page.text.size());
                FUZZ_CHECK(offset == 0 || page.text[offset - 1] == '\n');
            }
        }
    }
    return 0;
}
