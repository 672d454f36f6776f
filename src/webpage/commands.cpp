/*
 * Binds the command name fetch_webpage to the fetch code, handing it url, the optional maxChars
 * and the system's resolver.
 */
#include "webpage/commands.hpp"

#include "common/address_guard.hpp"
#include "webpage/fetch_webpage.hpp"

namespace caldora {

void register_webpage_commands(CommandRegistry& registry)
{
    registry.bind("fetch_webpage", [](CommandArgs const& a) -> Result<json> {
        return fetch_webpage(a.string("url"), a.opt_u64("maxChars"), system_host_resolver());
    });
}

} // namespace caldora
