#pragma once
// Finding the Markdown of a conversion answer: inline text, a Markdown link or a result archive,
// and turning an archive into one self-contained Markdown text with its images inlined.

#include "common/result.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace caldora {

// Answers of the service are walked with their members in ascending key order.
using SortedJson = nlohmann::json;
using ImageMap = std::unordered_map<std::string, std::string>;

std::optional<std::string> find_markdown_text(SortedJson const& value);
std::optional<std::string> find_markdown_url(SortedJson const& value);
std::optional<std::string> find_zip_url(SortedJson const& value);
std::optional<std::string> extract_first_http_url(std::string_view text);
std::optional<std::string> mime_from_image_name(std::string_view name);
std::string replace_markdown_image_links(std::string_view text, ImageMap const& images);

// The Markdown of an archive held in memory (the steps after the download).
Result<std::string> extract_markdown_from_zip(std::string_view archive_bytes, bool inline_assets);

// Downloads the archive (90 s) and extracts its Markdown.
Result<std::string> download_zip_extract_markdown(std::string const& url, bool inline_assets);

} // namespace caldora
