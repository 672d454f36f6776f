#pragma once

#include "common/command_registry.hpp"

namespace caldora {

void register_proactive_commands(CommandRegistry& registry);

} // namespace caldora
