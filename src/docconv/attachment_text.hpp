#pragma once
// attachment_extract_text: an attached file as text (plain text, PDF, DOCX) cut to a number of
// characters, or as a data URL for the common web image formats. Problems are reported inside
// the answer record; the command itself never fails.

#include "common/json.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace caldora {

json attachment_extract_text(std::string_view file_path, std::optional<std::uint64_t> max_chars);

} // namespace caldora
