#pragma once

#include "common/command_registry.hpp"

namespace caldora {

// Calendar, reminders, notes and sharing.
void register_platform_commands(CommandRegistry& registry);

} // namespace caldora
