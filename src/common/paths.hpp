#pragma once
// Where the application keeps its files. Honours XDG_DATA_HOME and HOME, so tests point the
// whole application at temporary folders.

#include "common/result.hpp"

#include <filesystem>

namespace caldora {

inline constexpr char const* kAppIdentifier = "com.caldora.app";

// $XDG_DATA_HOME/com.caldora.app, else $HOME/.local/share/com.caldora.app (not created).
Result<std::filesystem::path> app_data_dir();
// <data dir>/logs (not created).
Result<std::filesystem::path> app_log_dir();
// $HOME, else the account's home directory.
Result<std::filesystem::path> home_dir();

} // namespace caldora
