#pragma once

// How the layers below the top send events to the interface without knowing
// the window: the top hands them an emitter bound to the application.

#include <functional>
#include <string>
#include <string_view>

namespace quillon::app_state {

// Sends event to every window with payload_json (JSON text) as its payload.
// Never blocks on the page; a failure to deliver is dropped. Any thread may
// call it.
using EventEmitter = std::function<void(std::string_view event, std::string payload_json)>;

}  // namespace quillon::app_state
