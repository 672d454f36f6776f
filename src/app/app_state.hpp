#pragma once
// The managed state the setup step creates: one manager per stateful subsystem, alive until the
// process ends, reached by command handlers by shared reference; and the desktop services the
// shell hands over.

#include "common/events.hpp"
#include "common/desktop.hpp"

#include <memory>

namespace caldora {

class McpManager;
class BrowserRunnerManager;
class WorkspaceManager;
class BridgeManager;
class CaldorHub;

struct AppState {
    AppState(EventSink& sink, Desktop& services) : events(sink), desktop(services) { }
    EventSink& events; // the application handle: events to every window
    Desktop& desktop;  // made by the shell for the system it runs on

    std::shared_ptr<McpManager> mcp;
    std::shared_ptr<BrowserRunnerManager> browser;
    std::shared_ptr<WorkspaceManager> workspace;
    std::shared_ptr<BridgeManager> bridge;
    std::shared_ptr<CaldorHub> hub;
};

} // namespace caldora
