// Every subsystem binds its own rows; whatever is left is answered as not built yet.
#include "app/dispatcher.hpp"
#include "app/frontend_log.hpp"

// Subsystem command registrations (one include and one call per subsystem).
#include "images/commands.hpp"
#include "wechat/commands.hpp"
#include "ai/commands.hpp"
#include "research/commands.hpp"
#include "docconv/commands.hpp"
#include "webpage/commands.hpp"
#include "workspace/commands.hpp"
#include "memory/commands.hpp"
#include "proactive/commands.hpp"
#include "git/commands.hpp"
#include "terminal/commands.hpp"
#include "mcp/commands.hpp"
#include "browser/commands.hpp"
#include "hub/commands.hpp"
#include "platform/commands.hpp"
#include "bridge/commands.hpp"

namespace caldora {

// Binds the rows of the frontend log and of each subsystem to the one dispatcher. Managers are
// taken from the state as they are at this moment, so setup_core must have filled the state first:
// the bridge handlers, for one, keep their own copy of the pointer, and a manager stored in the
// state later would not reach them.
void register_all_commands(Dispatcher& dispatcher, AppState& state)
{
    register_frontend_log_command(dispatcher);
    register_wechat_commands(dispatcher);
    register_images_commands(dispatcher);
    register_ai_commands(dispatcher, state.events);
    register_research_commands(dispatcher);
    register_webpage_commands(dispatcher);
    register_docconv_commands(dispatcher, state.events);
    register_workspace_commands(dispatcher, state.workspace, state.desktop);
    register_memory_commands(dispatcher);
    register_proactive_commands(dispatcher);
    register_git_commands(dispatcher);
    register_terminal_commands(dispatcher, state.events, state.desktop);
    register_mcp_commands(dispatcher, state.mcp);
    register_browser_commands(dispatcher, state.browser);
    register_hub_commands(dispatcher, state.hub, state.desktop);
    register_platform_commands(dispatcher, state.desktop);
    // The handlers capture this shared pointer, so the bridge manager stays alive as long as the
    // registry holds them, even if the state drops its own reference.
    register_bridge_commands(dispatcher, state.bridge);
}

} // namespace caldora
