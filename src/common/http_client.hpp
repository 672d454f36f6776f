#pragma once
// The one HTTP client of the core: libcurl behind a small value-type interface.
// Transport failures come back as HttpError; any HTTP status (also 4xx/5xx) is a response.
// Descriptions never contain the request URL's query or credentials.

#include "common/result.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace caldora {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct MultipartPart {
    std::string name;
    std::string data;
    std::optional<std::string> file_name;    // present: sent as a file part
    std::optional<std::string> content_type; // e.g. "image/png"
};

// Only the headers a request names are sent, besides the client's own "Accept: */*" (no
// Accept-Encoding, no form Content-Type); a header with an empty value is left out. Redirects follow the rule of
// browsers and curl: a hop to another origin (scheme, host or port) carries no credential.
struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;                     // Authorization, Cookie, Proxy-Authorization count as credentials
    HttpHeaders credential_headers;          // keys and tokens: sent after headers, to the first origin only
    std::string body;                        // raw body (set a Content-Type header yourself)
    bool body_is_credential = false;         // a redirect that would resend the body elsewhere fails
    std::vector<MultipartPart> multipart;    // non-empty: multipart/form-data body
    long timeout_ms = 60000;                 // whole transfer; 0 = none
    long connect_timeout_ms = 15000;
    bool follow_redirects = true;
    long max_redirects = 10;
    std::optional<std::string> user_agent;
    std::size_t max_body_bytes = 0;          // 0 = unbounded; larger bodies fail with BodyTooLarge
    bool https_only = false;                 // refuse plain http (also on redirects)
    // Checked before every connection, the first and each redirect's: an Error refuses it.
    std::function<Result<void>(std::string const& host)> allow_host;
    // Called once per connection attempt with the host about to be contacted; returning a list
    // of addresses pins the connection to them (used by address guards), an Error refuses it.
    // A pinned connection never goes through a proxy, which would resolve the name again.
    std::function<Result<std::vector<std::string>>(std::string const& host, int port)> pin_host;
    // A requested stop ends the transfer within about a second (HttpErrorKind::Cancelled).
    std::stop_token stop;
};

struct HttpResponse {
    long status = 0;
    std::string reason;                      // reason phrase as the server sent it
    HttpHeaders headers;                     // of the final response, names as sent
    std::string body;                        // raw bytes
    std::string effective_url;               // after redirects
    std::vector<std::string> redirect_chain; // every URL visited, first request included

    // First header with this name (case-insensitive), or "".
    std::string header(std::string_view name) const;
    // Body decoded to UTF-8 by the charset label of Content-Type (UTF-8 otherwise; a byte-order
    // mark overrides it); bad bytes replaced.
    std::string text() const;
    bool success() const { return status >= 200 && status < 300; }
};

// Closed: the peer ended the connection before a whole answer (nothing or part of one came).
// Reset: the connection broke while sending or receiving. Cancelled: the request's stop.
enum class HttpErrorKind { Connect, Timeout, Closed, Reset, TooManyRedirects, BodyTooLarge, Refused, Aborted, Cancelled, Other };

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::Other;
    std::string description; // safe to show: no query string, no credentials
};

template<class T>
class [[nodiscard]] HttpResult {
public:
    HttpResult(T v) : m_value(std::move(v)) { }
    HttpResult(HttpError e) : m_error(std::move(e)) { }
    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    T& value() { return *m_value; }
    T const& value() const { return *m_value; }
    T* operator->() { return &*m_value; }
    T const* operator->() const { return &*m_value; }
    HttpError const& error() const { return *m_error; }

private:
    std::optional<T> m_value;
    std::optional<HttpError> m_error;
};

// Sends a request and reads the whole body.
HttpResult<HttpResponse> http_send(HttpRequest const& request);

// Sends a request and hands the body to on_chunk as it arrives (raw bytes, possibly splitting
// characters). on_head is called once with the final response's status line and headers before
// any chunk. Returning false from either aborts the transfer (HttpErrorKind::Aborted).
// The returned response carries status and headers; its body is empty.
HttpResult<HttpResponse> http_stream(HttpRequest const& request,
    std::function<bool(HttpResponse const& head)> const& on_head,
    std::function<bool(std::string_view chunk)> const& on_chunk);

// Removes query, fragment and user info from a URL, for messages and logs.
std::string redact_url(std::string_view url);

// Standard reason phrase of a status code ("Not Found"), "" when unknown.
std::string_view standard_reason(long status);

// The status for messages: "404 Not Found"; a code without a standard phrase reads
// "599 <unknown status code>".
std::string status_text(long status);

// Value of the first header of this name (ASCII case-insensitive); nullopt when absent.
std::optional<std::string> find_header(HttpHeaders const& headers, std::string_view name);

// Percent-encoding (RFC 3986 unreserved kept) and form-urlencoding (space as '+').
std::string url_encode(std::string_view text);
std::string form_encode(std::string_view text);

} // namespace caldora
