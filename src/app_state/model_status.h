#pragma once

// What the main chat model is doing, as the interface shows it.

#include <cstdint>
#include <string>

namespace quillon::app_state {

struct ModelStatus {
    enum class State { Loading, Downloading, Ready, Failed };

    State state = State::Loading;
    std::uint64_t downloaded = 0;  // Downloading: bytes received so far
    std::uint64_t total = 0;       // Downloading: declared length, 0 when none was declared
    std::uint8_t percent = 0;      // Downloading: 0 to 100
    std::string error;             // Failed: the message

    static ModelStatus loading() { return {}; }
    static ModelStatus downloading(std::uint64_t downloaded, std::uint64_t total, std::uint8_t percent) {
        return {State::Downloading, downloaded, total, percent, {}};
    }
    static ModelStatus ready() { return {State::Ready}; }
    static ModelStatus failed(std::string error) { return {State::Failed, 0, 0, 0, std::move(error)}; }

    bool operator==(const ModelStatus&) const = default;
};

// The JSON form: "state" first, then the state's own keys in order, for
// example {"state":"downloading","downloaded":1,"total":2,"percent":50}.
std::string to_json(const ModelStatus& status);

}  // namespace quillon::app_state
