#pragma once
// One HTTP exchange that tells apart the two ways it can fail: no response at all (the request
// could not be sent) and a response whose body could not be read. Commands report these with
// different messages.

#include "common/http_client.hpp"

#include <functional>
#include <string>

namespace caldora {

struct HttpExchange {
    enum class Outcome { Complete, SendFailed, ReadFailed };
    Outcome outcome = Outcome::Complete;
    HttpResponse response;   // status and headers once they arrived; the body read so far
    std::string description; // the client's description of the failure (no URL query)
    HttpErrorKind error_kind = HttpErrorKind::Other;
    bool body_skipped = false;

    bool sent() const { return outcome != Outcome::SendFailed; }
    bool read_failed() const { return outcome == Outcome::ReadFailed; }
    // The body decoded by the charset label of Content-Type (UTF-8 otherwise), bad bytes replaced.
    std::string text() const { return response.text(); }
};

// Sends the request and reads the whole body. When read_body is given and answers false for the
// response head, the body is not read (body_skipped) and the exchange still counts as complete.
HttpExchange http_exchange(HttpRequest const& request,
    std::function<bool(HttpResponse const& head)> const& read_body = {});

} // namespace caldora
