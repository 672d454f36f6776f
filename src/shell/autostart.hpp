#pragma once
// Starting the application at login: the XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/com.caldora.app.desktop).

#include "common/result.hpp"

#include <filesystem>
#include <string>

namespace caldora {

std::filesystem::path autostart_entry_path();
// Writes the entry that starts `executable` without extra arguments.
Result<void> autostart_enable(std::string const& executable);
Result<void> autostart_disable();
bool autostart_enabled();

} // namespace caldora
