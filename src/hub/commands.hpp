#pragma once

#include "common/command_registry.hpp"

#include <memory>

namespace caldora {

class CaldorHub;

void register_hub_commands(CommandRegistry& registry, std::shared_ptr<CaldorHub> hub);

} // namespace caldora
