#pragma once
// Opening the desktop's own terminal emulator in a folder.

#include "common/result.hpp"

#include <string_view>

namespace caldora {

// Starts $TERMINAL, else x-terminal-emulator, else the first known terminal found, detached, with
// the folder as its working directory. The folder is never part of a command line.
Result<void> open_system_terminal(std::string_view cwd);

} // namespace caldora
