#pragma once

#include "common/command_registry.hpp"
#include "common/events.hpp"
#include "common/desktop.hpp"

namespace caldora {

// Binds terminal_create … open_system_terminal. The session table lives as long as the bound
// handlers; "terminal-output" goes to events; the desktop's own terminal emulator is the desktop's.
void register_terminal_commands(CommandRegistry& registry, EventSink& events, Desktop& desktop);

} // namespace caldora
