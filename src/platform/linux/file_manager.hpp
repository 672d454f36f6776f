#pragma once
// Shows a file or folder in the desktop's file manager.

#include "common/result.hpp"

#include <string>

namespace caldora {

// Asks the freedesktop file manager (org.freedesktop.FileManager1 over D-Bus) to show the item,
// and falls back to xdg-open on the folder. Returns once the request is started; the launchers
// run detached from the caller, with the path as one argument and no shell.
Result<void> reveal_in_file_manager(std::string const& path, bool is_directory);

} // namespace caldora
