/*
 * Scans the arguments from left to right and stops at the first one that settles the answer.
 */
#include "shell/start_arguments.hpp"

namespace caldora {

bool names_documents(std::vector<std::string_view> const& args)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--")
            return i + 1 < args.size();
        if (!args[i].starts_with('-') || args[i] == "-")
            return true;
    }
    return false;
}

} // namespace caldora
