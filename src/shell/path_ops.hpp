#pragma once
// Path helpers of the page's path service (POSIX paths).

#include "common/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace caldora {

std::string path_normalize(std::string_view path);       // "." and ".." folded, duplicate "/" removed
std::string path_join(std::vector<std::string> const& parts);
std::string path_dirname(std::string_view path);
std::string path_basename(std::string_view path, std::string_view ext = {});
std::string path_extname(std::string_view path);         // without the dot, "" when none
std::string path_resolve(std::vector<std::string> const& parts, std::string_view cwd);

// The folder of a named base directory ("home", "appData", "document", "temp", ...).
Result<std::string> base_directory(std::string_view name);

} // namespace caldora
