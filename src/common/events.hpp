#pragma once
// Events from the core to the frontend: a name and a JSON payload sent to all windows.

#include "common/json.hpp"

#include <string>

namespace caldora {

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string const& name, json const& payload) = 0;
};

// An event sink that drops everything (used before the shell exists).
EventSink& null_event_sink();

} // namespace caldora
