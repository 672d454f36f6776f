#pragma once
// One request whose failures are told apart by stage: a failure before the response head
// arrived (sending) or after it (reading the body). The services' messages differ by stage.

#include "common/http_client.hpp"

#include <optional>
#include <string>

namespace caldora::gateway {

struct HttpExchange {
    std::optional<HttpResponse> response; // head, plus the body read so far
    std::optional<HttpError> error;

    bool sent() const { return response.has_value(); }
    bool complete() const { return response.has_value() && !error.has_value(); }
};

HttpExchange http_exchange(HttpRequest const& request);

// "404 Not Found"; a code without a standard reason phrase shows "<unknown status code>".
std::string status_with_reason(long status);

// Value of the first header of this name (ASCII case-insensitive); nullopt when absent.
std::optional<std::string> find_header(HttpHeaders const& headers, std::string_view name);

} // namespace caldora::gateway
