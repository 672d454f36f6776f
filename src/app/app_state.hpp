#pragma once
// The managed state the setup step creates: one manager per stateful subsystem, alive until the
// process ends, reached by command handlers by shared reference.

#include "common/events.hpp"

#include <memory>

namespace caldora {

class McpManager;
class BrowserRunnerManager;
class WorkspaceManager;
class BridgeManager;
class CaldorHub;

struct AppState {
    explicit AppState(EventSink& sink) : events(sink) { }
    EventSink& events; // the application handle: events to every window

    std::shared_ptr<McpManager> mcp;
    std::shared_ptr<BrowserRunnerManager> browser;
    std::shared_ptr<WorkspaceManager> workspace;
    std::shared_ptr<BridgeManager> bridge;
    std::shared_ptr<CaldorHub> hub;
};

} // namespace caldora
