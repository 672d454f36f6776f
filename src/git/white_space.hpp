#pragma once
// Trimming by the Unicode White_Space property (not only ASCII blanks): names, branches and
// messages typed with a full-width space or a no-break space are cleaned like ASCII ones.

#include <string>
#include <string_view>
#include <vector>

namespace caldora {

std::string_view trim_white_space(std::string_view text);
std::string_view trim_start_white_space(std::string_view text);
std::string_view trim_end_white_space(std::string_view text);

// The words between runs of white space.
std::vector<std::string_view> split_white_space(std::string_view text);

// Text up to the first line feed (a carriage return before it dropped); all of it without one.
std::string_view first_line(std::string_view text);

} // namespace caldora
