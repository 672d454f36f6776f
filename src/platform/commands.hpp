#pragma once

#include "common/command_registry.hpp"
#include "common/desktop.hpp"

namespace caldora {

// Calendar, reminders, notes and sharing (through the desktop's share menu).
void register_platform_commands(CommandRegistry& registry, Desktop& desktop);

} // namespace caldora
