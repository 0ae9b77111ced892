#pragma once

// How often a chat-model download announces its progress: once at least
// 8 MiB have arrived since the last announcement, and when the declared
// length has been reached, so a multi-gigabyte file sends a few hundred
// events rather than one per 64 KiB block.

#include <cstdint>
#include <optional>

#include "app_state/model_status.h"

namespace quillon::models {

inline constexpr std::uint64_t kProgressStepBytes = 8 * 1024 * 1024;

class DownloadProgress {
public:
    // total: the declared length, 0 when none was declared.
    explicit DownloadProgress(std::uint64_t total) : m_total(total) {}

    // Called after each block with the running byte count; the status to
    // announce, if this block crosses a step.
    std::optional<app_state::ModelStatus> after_block(std::uint64_t downloaded);

private:
    std::uint64_t m_total;
    std::uint64_t m_last = 0;
};

}  // namespace quillon::models
