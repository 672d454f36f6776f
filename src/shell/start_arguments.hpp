#pragma once
// What the command line of a start says before the application's own option handling runs.

#include <string_view>
#include <vector>

namespace caldora {

// True when the arguments (without the program's name) hand the application documents: it opens
// every argument that is not an option, and every one after "--".
bool names_documents(std::vector<std::string_view> const& args);

} // namespace caldora
