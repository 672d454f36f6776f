#pragma once
// HTML to compact Markdown for the AI model, and the small text routines of web pages (tag
// stripping, entity decoding, whitespace cleanup, tag blocks, attributes, link resolution).
// Not an HTML parser: regions without reading text are cut, the main region is picked, and the
// markup is rewritten by a fixed sequence of pattern replacements.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace caldora {

std::string webpage_html_to_markdown(std::string_view html, std::string_view base_url);
std::string webpage_strip_tags(std::string_view text);
std::string webpage_decode_html_entities(std::string_view text);
std::string webpage_cleanup_text(std::string_view text);
std::string webpage_cleanup_inline_text(std::string_view html);
std::optional<std::string> webpage_extract_tag_block(std::string_view html, std::string_view tag);
std::optional<std::string> webpage_extract_attr_value(std::string_view tag_text, std::string_view name);
std::optional<std::string> webpage_absolute_url(std::string_view value, std::string_view base_url);
std::vector<std::string> normalize_markdown_lines(std::vector<std::string_view> const& lines);
std::optional<std::string> webpage_extract_title(std::string_view text);

} // namespace caldora
