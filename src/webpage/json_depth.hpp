#pragma once
// Outside JSON is parsed only when its nesting stays within a bound, so a hostile document of a
// million brackets cannot exhaust the stack of the code that walks or prints it.

#include <cstddef>
#include <string_view>

namespace caldora {

inline constexpr std::size_t kMaxJsonNesting = 128;

// True when no array or object in text (outside strings) is nested deeper than max_depth.
bool json_nesting_within(std::string_view text, std::size_t max_depth = kMaxJsonNesting);

} // namespace caldora
