#pragma once
// Downloads an image from any http or https address and returns its bytes.

#include "common/json.hpp"
#include "common/result.hpp"

#include <cstddef>
#include <string>

namespace caldora {

// Largest image held in memory; one link must not be able to exhaust it.
constexpr std::size_t max_image_bytes = 20 * 1024 * 1024;

// The body as a JSON array of byte values 0 to 255.
Result<json> http_get_image_bytes(std::string const& url);

} // namespace caldora
