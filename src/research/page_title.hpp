#pragma once
// The page title as the editor's link helper wants it: og:title or twitter:title, else the title
// element, else the first h1; entities of titles decoded with the title cleaner's own rules.

#include <optional>
#include <string>
#include <string_view>

namespace caldora {

std::optional<std::string> extract_title_from_html(std::string_view html);
std::optional<std::string> cleanup_title(std::string_view raw);
// The value of an attribute inside one start tag's text, as a slice of it.
std::optional<std::string_view> extract_attr_value(std::string_view tag, std::string_view name);

} // namespace caldora
