#pragma once
// The character set of a fetched page: Content-Type first, then a meta tag near the top.

#include "common/charset.hpp"

#include <string_view>

namespace caldora {

// Charset from the Content-Type parameter, else from a meta tag in the first 8 KiB, else
// UTF-8; a byte-order mark overrides both and is skipped.
DecodedBody webpage_decode_response_bytes(std::string_view bytes, std::string_view content_type);

} // namespace caldora
