#pragma once
// The workspace and file commands of the command table.

#include "common/command_registry.hpp"
#include "common/desktop.hpp"

#include <memory>

namespace caldora {

class WorkspaceManager;

// reveal_in_file_system asks the desktop's file manager.
void register_workspace_commands(CommandRegistry& registry, std::shared_ptr<WorkspaceManager> workspace, Desktop& desktop);

} // namespace caldora
