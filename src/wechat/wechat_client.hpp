#pragma once
// What every WeChat Official Account command shares: the cleaning of typed credentials, the
// optional proxy origin and the base origin that follows from it, the request forms, the standard
// reading of a JSON answer and the direct-first request with its single retry through the proxy.

#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "common/http_exchange.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace caldora::wechat {

// The WeChat API origin (a setting of the build, overridable by the installation and the rig).
std::string wechat_api_origin();

// The cleaned proxy origin, or nullopt when requests go to the WeChat API directly: white space
// trimmed, trailing '/' removed; empty text and the product site's own origin mean direct.
std::optional<std::string> normalize_wechat_proxy_origin(std::optional<std::string> const& proxy_origin);

// Removes zero-width characters anywhere and Unicode white space at both ends.
std::string sanitize_wechat_credential(std::string_view text);

// The origin a command appends its path to: the proxy origin, or the WeChat API.
std::string wechat_api_base(std::optional<std::string> const& proxy_origin);

// A request of the WeChat commands: no User-Agent, redirects followed (at most 10).
HttpRequest wechat_request(std::string method, std::string url);
HttpRequest wechat_json_request(std::string url, json const& body);

// An answer that arrived read as JSON: body text, status 2xx, JSON; errcode is not looked at.
Result<json> read_wechat_json(HttpExchange const& exchange);

// The standard reading of an answer that arrived: body text, status 2xx, JSON, non-zero integer
// errcode. skip_errcode_for_media_id: an answer whose media_id is a string always passes.
Result<json> check_wechat_json_response(HttpExchange const& exchange, bool skip_errcode_for_media_id = false);

// Sends to the WeChat API; only when that request cannot be sent at all, once more through the
// proxy origin as passed (trailing '/' removed). Fails with "请求失败: {}".
Result<HttpExchange> send_wechat_direct_first(HttpRequest request, std::string const& path_and_query,
    std::optional<std::string> const& proxy_origin);

// Checks a MIME type the way the form encoder reads it ("type/subtype" with optional parameters);
// the error describes the first problem.
Result<void> check_mime_type(std::string_view mime_type);

// ---- what a writer reads of a failure ----

// A body as a message quotes it: an HTML page as its text, white space collapsed, cut to a
// readable length ("…" marks the cut).
std::string shown_body(std::string_view text);

// An answer as a message quotes it: compact JSON cut to a readable length.
std::string shown_json(json const& answer);

// The JSON parser's failure in Chinese (line and column), with the start of the body.
std::string json_parse_failure(std::string const& parser_error, std::string_view text);

// What the writer can do about a WeChat answer's errcode ("" for codes without advice), starting
// with "。": invalid or expired token, the daily quota, the IP whitelist (naming the address
// WeChat saw), a missing interface permission.
std::string errcode_hint(json const& answer);

// What the writer can do about a status (5xx: the server's own fault, try again later).
std::string status_hint(long status);

// The description of a request that got no answer: a time-out said in Chinese with the time it
// waited, other failures as the HTTP client describes them.
std::string send_failure(HttpExchange const& exchange, long timeout_ms);

// "HTTP 状态错误: …，响应: …" with the body as shown_body gives it and the status hint.
std::string status_failure(HttpExchange const& exchange);

// Sends one request and applies the standard check ("请求失败: {}" when no response arrives).
Result<json> send_and_check(HttpRequest const& request, bool skip_errcode_for_media_id = false);

} // namespace caldora::wechat
