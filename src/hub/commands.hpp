#pragma once

#include "common/command_registry.hpp"
#include "common/desktop.hpp"

#include <memory>

namespace caldora {

class CaldorHub;

// hub_send_notification shows its notification through the desktop.
void register_hub_commands(CommandRegistry& registry, std::shared_ptr<CaldorHub> hub, Desktop& desktop);

} // namespace caldora
