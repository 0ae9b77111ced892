#pragma once

#include <string>

namespace quillon::runtime {

// Where emitted events go: every window of the application, or a test's
// recorder. deliver() may be called from any thread and must not
// block on the receiver; a failure to deliver is dropped.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void deliver(std::string event, std::string payload_json) = 0;
};

}  // namespace quillon::runtime
