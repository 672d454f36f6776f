#pragma once
// The web page command: fetch_webpage.

#include "common/command_registry.hpp"

namespace caldora {

void register_webpage_commands(CommandRegistry& registry);

} // namespace caldora
