#pragma once

#include "common/command_registry.hpp"

#include <string>
#include <string_view>

namespace caldora {

// Writes one record for the frontend: level name mapped, message cut to 6000 bytes at a
// character boundary, target caldora_lib.
void frontend_log(std::string_view level, std::string_view message);

void register_frontend_log_command(CommandRegistry& registry);

} // namespace caldora
