/*
 * Decides in one pass, without parsing or recursion, whether brackets nest too deeply.
 */
#include "webpage/json_depth.hpp"

namespace caldora {

bool json_nesting_within(std::string_view text, std::size_t max_depth)
{
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (in_string) {
            // Skipping the character after a backslash keeps an escaped quote from ending the
            // string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 2, "[[[" fails at its third bracket.
            if (++depth > max_depth)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Depth is unsigned, so a stray closer at zero is ignored rather than wrapping around.
            --depth;
        }
    }
    return true;
}

} // namespace caldora
