/*
 * Declares the function that binds the memory commands to a registry.
 */
#pragma once

#include "common/command_registry.hpp"

namespace caldora {

void register_memory_commands(CommandRegistry& registry);

} // namespace caldora
