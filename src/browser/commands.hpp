/*
 * Declares the function that binds the browser commands to a shared manager.
 */
#pragma once

#include "common/command_registry.hpp"

#include <memory>

namespace caldora {

class BrowserRunnerManager;

void register_browser_commands(CommandRegistry& registry, std::shared_ptr<BrowserRunnerManager> manager);

} // namespace caldora
