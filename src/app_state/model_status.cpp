#include "app_state/model_status.h"

#include <nlohmann/json.hpp>

namespace quillon::app_state {

std::string to_json(const ModelStatus& status) {
    nlohmann::ordered_json json;
    switch (status.state) {
        case ModelStatus::State::Loading:
            json["state"] = "loading";
            break;
        case ModelStatus::State::Downloading:
            json["state"] = "downloading";
            json["downloaded"] = status.downloaded;
            json["total"] = status.total;
            json["percent"] = status.percent;
            break;
        case ModelStatus::State::Ready:
            json["state"] = "ready";
            break;
        case ModelStatus::State::Failed:
            json["state"] = "failed";
            json["error"] = status.error;
            break;
    }
    // An error text may quote a path that is not valid UTF-8.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quillon::app_state
