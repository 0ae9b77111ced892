#include "models/download_progress.h"

#include <algorithm>
#include <cstdint>

namespace quillon::models {

std::optional<app_state::ModelStatus> DownloadProgress::after_block(std::uint64_t downloaded) {
    const bool stepped = downloaded - m_last >= kProgressStepBytes;
    const bool complete = m_total != 0 && downloaded >= m_total;
    if (!stepped && !complete) return std::nullopt;
    m_last = downloaded;
    std::uint8_t percent = 0;
    if (m_total != 0) {
        const std::uint64_t capped = std::min(m_total, downloaded);
        // Beyond 2^64 / 100 bytes the product would overflow; dividing the
        // total first is then exact to far better than one percent.
        const std::uint64_t scaled = capped <= UINT64_MAX / 100 ? capped * 100 / m_total : capped / (m_total / 100);
        percent = static_cast<std::uint8_t>(std::min<std::uint64_t>(scaled, 100));
    }
    return app_state::ModelStatus::downloading(downloaded, m_total, percent);
}

}  // namespace quillon::models
