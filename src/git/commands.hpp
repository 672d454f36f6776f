#pragma once

#include "common/command_registry.hpp"

namespace caldora {

// Binds git_status … git_pull.
void register_git_commands(CommandRegistry& registry);

} // namespace caldora
