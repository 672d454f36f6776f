#pragma once
// Relays of image-generation requests to the Kling API and to OpenAI-compatible image APIs, each
// limited to its own hosts and to HTTPS; the service's JSON answer is handed back.

#include "common/json.hpp"
#include "common/result.hpp"

#include <optional>
#include <string>

namespace caldora {

Result<json> kling_image_api_request(std::string const& url, std::string const& token, std::string const& method,
    std::optional<json> const& body);

Result<json> openai_image_api_request(std::string const& url, std::string const& api_key, json const& body);

} // namespace caldora
