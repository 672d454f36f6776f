#include "proactive/commands.hpp"

#include "proactive/browser_history.hpp"

namespace caldora {

void register_proactive_commands(CommandRegistry& registry)
{
    registry.bind("proactive_recent_browser_history", [](CommandArgs const& a) -> Result<json> {
        return proactive_recent_browser_history(a.opt_u64("hours"), a.opt_u64("limit"));
    });
    registry.bind("proactive_browser_history_permission_status", [](CommandArgs const&) -> Result<json> {
        return proactive_browser_history_permission_status();
    });
    // There is no system privacy pane to open on Linux: reading the history needs only file
    // permissions, which the permission status names.
    registry.bind("proactive_open_browser_history_privacy_settings", [](CommandArgs const&) -> Result<json> { return json(nullptr); });
}

} // namespace caldora
