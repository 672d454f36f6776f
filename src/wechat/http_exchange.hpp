#pragma once
// One HTTP exchange that tells apart the two ways it can fail: no response at all (the request
// could not be sent) and a response whose body could not be read. Several commands report these
// with different messages.

#include "common/http_client.hpp"

#include <functional>
#include <optional>
#include <string>

namespace caldora::wechat {

struct HttpExchange {
    enum class Outcome { Complete, SendFailed, ReadFailed };
    Outcome outcome = Outcome::Complete;
    HttpResponse response;   // status and headers once they arrived; body when complete
    std::string description; // the client's description of the failure (no URL query)
    bool body_skipped = false;

    bool sent() const { return outcome != Outcome::SendFailed; }
    // The body decoded with the charset of Content-Type (UTF-8 otherwise), bad bytes replaced.
    std::string text() const { return response.text(); }
};

// Sends the request and reads the whole body. When read_body is given and answers false for the
// response head, the body is not read (body_skipped) and the exchange still counts as complete.
HttpExchange http_exchange(HttpRequest const& request,
    std::function<bool(HttpResponse const& head)> const& read_body = {});

} // namespace caldora::wechat
