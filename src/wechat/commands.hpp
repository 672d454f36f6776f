#pragma once
// Binds the WeChat Official Account rows of the command table.

#include "common/command_registry.hpp"

namespace caldora {

void register_wechat_commands(CommandRegistry& registry);

} // namespace caldora
