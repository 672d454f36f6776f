#pragma once
// Trimming by the Unicode White_Space property (not only ASCII blanks): paths and names typed or
// pasted by the user often carry ideographic or no-break spaces.

#include <string>
#include <string_view>

namespace caldora {

bool is_unicode_white_space(char32_t c);
std::string trim_white_space(std::string_view text);

} // namespace caldora
