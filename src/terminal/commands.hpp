#pragma once

#include "common/command_registry.hpp"
#include "common/events.hpp"

namespace caldora {

// Binds terminal_create … open_system_terminal. The session table lives as long as the bound
// handlers; "terminal-output" goes to events.
void register_terminal_commands(CommandRegistry& registry, EventSink& events);

} // namespace caldora
