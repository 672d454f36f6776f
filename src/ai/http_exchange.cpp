#include "ai/http_exchange.hpp"

#include "common/text.hpp"

namespace caldora::gateway {

HttpExchange http_exchange(HttpRequest const& request)
{
    HttpExchange exchange;
    std::string body;
    auto result = http_stream(
        request,
        [&](HttpResponse const& head) {
            exchange.response = head;
            return true;
        },
        [&](std::string_view chunk) {
            body.append(chunk);
            return true;
        });
    if (!result.ok()) {
        exchange.error = result.error();
    } else if (!exchange.response) {
        exchange.response = std::move(result.value());
    } else {
        // The final response carries the URL reached after redirects.
        exchange.response->effective_url = result->effective_url;
        exchange.response->redirect_chain = result->redirect_chain;
    }
    if (exchange.response)
        exchange.response->body = std::move(body);
    return exchange;
}

std::string status_with_reason(long status)
{
    auto const reason = standard_reason(status);
    return std::to_string(status) + " " + (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

std::optional<std::string> find_header(HttpHeaders const& headers, std::string_view name)
{
    for (auto const& [key, value] : headers) {
        if (iequals(key, name))
            return value;
    }
    return std::nullopt;
}

} // namespace caldora::gateway
