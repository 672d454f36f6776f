/*
 * Declares the call that binds the MCP commands to a registry.
 */
#pragma once

#include "common/command_registry.hpp"

#include <memory>

namespace caldora {

class McpManager;

void register_mcp_commands(CommandRegistry& registry, std::shared_ptr<McpManager> manager);

} // namespace caldora
