/*
 * Lets callers bind the bridge commands with BridgeManager only forward declared.
 */
#pragma once

#include "common/command_registry.hpp"

#include <memory>

namespace caldora {

class BridgeManager;

void register_bridge_commands(CommandRegistry& registry, std::shared_ptr<BridgeManager> manager);

} // namespace caldora
