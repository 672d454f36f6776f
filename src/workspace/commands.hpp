#pragma once
// The workspace and file commands of the command table.

#include "common/command_registry.hpp"

#include <memory>

namespace caldora {

class WorkspaceManager;

void register_workspace_commands(CommandRegistry& registry, std::shared_ptr<WorkspaceManager> workspace);

} // namespace caldora
