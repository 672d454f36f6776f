/*
 * Runs one streamed request and folds the result into a single HttpExchange: body skipped on
 * request, failure before or after the head, or a complete response.
 */
#include "common/http_exchange.hpp"

namespace caldora {

HttpExchange http_exchange(HttpRequest const& request, std::function<bool(HttpResponse const& head)> const& read_body)
{
    HttpExchange result;
    bool head_seen = false;
    bool skipped = false;
    auto outcome = http_stream(
        request,
        [&](HttpResponse const& head) {
            head_seen = true;
            result.response = head;
            result.response.body.clear();
            if (read_body && !read_body(head)) {
                skipped = true;
                return false;
            }
            return true;
        },
        [&](std::string_view chunk) {
            result.response.body.append(chunk);
            return true;
        });

    // Comes before the outcome check, because returning false from the head callback makes
    // http_stream fail with Aborted.
    if (skipped) {
        result.body_skipped = true;
        return result;
    }
    if (!outcome.ok()) {
        // On ReadFailed, result.response keeps the head and the part of the body received.
        result.outcome = head_seen ? HttpExchange::Outcome::ReadFailed : HttpExchange::Outcome::SendFailed;
        result.description = outcome.error().description;
        result.error_kind = outcome.error().kind;
        return result;
    }
    // The final response carries the URL reached after redirects.
    std::string body = std::move(result.response.body);
    // The streamed response has an empty body, so the collected one is moved out first and put
    // back afterwards.
    result.response = std::move(outcome.value());
    result.response.body = std::move(body);
    return result;
}

} // namespace caldora
