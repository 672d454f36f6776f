#pragma once
// Trimming by the Unicode White_Space property (not only ASCII blanks): paths and names typed or
// pasted by the user often carry ideographic or no-break spaces.

#include <string>
#include <string_view>

// The workspace's helpers live in the inline namespace ws: callers name them as caldora::..., while
// their generic names never clash at link time with another subsystem's.
namespace caldora::inline ws {

bool is_unicode_white_space(char32_t c);
std::string trim_white_space(std::string_view text);

} // namespace caldora::ws
