/*
 * Hands out one shared, read-only list of command names by reference.
 */
#pragma once

#include <string_view>
#include <vector>

namespace caldora {

std::vector<std::string_view> const& not_yet_built_commands();

} // namespace caldora
