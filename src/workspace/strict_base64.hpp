#pragma once
// Standard base64 (RFC 4648 alphabet) with canonical padding required and no stray bits, as
// attachments arrive from the frontend. Errors describe the first fault: "Invalid symbol {byte},
// offset {index}.", "Invalid input length: {n}", "Invalid last symbol {byte}, offset {index}.",
// "Invalid padding".

#include "common/result.hpp"

#include <string>
#include <string_view>

namespace caldora::inline ws {

Result<std::string> decode_base64_strict(std::string_view text);

} // namespace caldora::ws
