/*
 * Sends one chat-completions POST to the permitted host and hands the reply back as one JSON value
 * or as a run of events. Both entry points pass the URL and provider through check_target before
 * chat_request builds anything, so a refused target causes no network traffic. The streaming path
 * decides at the response head whether to forward decoded text as it arrives or to collect the
 * body for one normalised error chunk. Once the head has been seen, failures travel as events and
 * the call itself answers null.
 */
#include "ai/chat_proxy.hpp"

#include "common/http_exchange.hpp"
#include "common/unicode_text.hpp"
#include "common/utf8_stream_decoder.hpp"
#include "common/endpoints.hpp"
#include "common/http_client.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <cstdio>

namespace caldora {


using namespace unicode;

namespace {

constexpr char const* user_agent = "Caldora/4.6";
constexpr long exchange_timeout_ms = 180000;
// Counted in characters, not bytes, so the cut in the fallback message does not split a multi-byte
// character.
constexpr std::size_t quoted_body_chars = 4000;

struct ChatTarget {
    std::string url;  // normalised form, what is sent and written in diagnostics
    std::string host; // lower-cased, without port
};

Result<ChatTarget> check_target(std::string_view raw_url, std::string_view provider)
{
    auto parsed = boost::urls::parse_uri(trim_unicode_view(raw_url));
    if (!parsed)
        return fail("AI API 地址格式有误: " + parsed.error().message());
    boost::urls::url url(*parsed);
    url.normalize_scheme();
    if (url.scheme() != "https")
        return fail("AI API 仅支持 HTTPS 地址");
    if (!url.has_authority() || url.encoded_host().empty())
        return fail("AI API 地址格式有误: empty host");
    url.normalize_authority();
    std::string host = to_lower_ascii(std::string(url.encoded_host()));
    url.set_encoded_host(host);
    url.normalize_path();
    if (url.encoded_path().empty())
        url.set_encoded_path("/");
    if (!is_allowed_ai_chat_proxy_host(provider, host))
        return fail("不允许通过代理请求该 AI API 地址: " + host);
    return ChatTarget { std::string(url.buffer()), host };
}

// Header value as the frontend may see it: only tab and visible ASCII, else the fallback.
std::string reported_content_type(HttpHeaders const& headers, std::string_view fallback)
{
    auto value = find_header(headers, "Content-Type");
    if (!value)
        return std::string(fallback);
    // One byte outside the range discards the whole value instead of being stripped, so a UTF-8
    // byte such as 0xE4 yields the fallback.
    for (unsigned char c : *value) {
        if (c != '\t' && (c < 0x20 || c > 0x7E))
            return std::string(fallback);
    }
    return *value;
}

// Diagnostics go straight to standard output (beside the log facility, whatever its level), as
// the proxy's own trace; never the key. The test driver moves that stream off its answer channel.
void diagnostic(std::string const& line)
{
    std::FILE* out = log_console_stream();
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

HttpRequest chat_request(ChatTarget const& target, ChatCall const& call, std::string accept, json const& body)
{
    HttpRequest request;
    request.method = "POST";
    request.url = target.url;
    request.headers = {
        { "Accept", std::move(accept) },
        { "Content-Type", "application/json" },
    };
    // Trimming turns "  sk-secret \n" into "Bearer sk-secret"; a line break left inside would
    // corrupt the header.
    request.credential_headers = { { "Authorization", "Bearer " + trim_unicode(call.api_key) } };
    request.body = dump_json(body);
    request.timeout_ms = exchange_timeout_ms;
    request.user_agent = user_agent;
    // The proxy is narrow: a redirect must neither leave https nor the allowed host.
    request.https_only = true;
    // Captured by value, so the check does not depend on how long target lives.
    std::string const allowed = target.host;
    request.pin_host = [allowed](std::string const& host, int) -> Result<std::vector<std::string>> {
        if (to_lower_ascii(host) != allowed)
            return fail("不允许通过代理请求该 AI API 地址: " + to_lower_ascii(host));
        return std::vector<std::string> {};
    };
    return request;
}

} // namespace

// Empty when the configured origin does not parse, which makes is_allowed_ai_chat_proxy_host
// refuse every host. The endpoint is looked up on each call; nothing is cached here.
std::string moonshot_api_host()
{
    std::string const origin = endpoint("ai.moonshot", "https://api.moonshot.cn");
    auto parsed = boost::urls::parse_absolute_uri(origin);
    if (!parsed)
        return {};
    return to_lower_ascii(std::string(parsed->encoded_host()));
}

// The provider is trimmed and compared without regard to case, so "  kimi \t" passes and "KIMI2"
// does not. The host must already be lower-case and without port, as check_target supplies it. It
// is compared whole, so a longer name that merely starts with the allowed one is refused.
bool is_allowed_ai_chat_proxy_host(std::string_view provider, std::string_view host)
{
    std::string const word = unicode_upper(trim_unicode_view(provider));
    if (word != "MOONSHOT" && word != "KIMI")
        return false;
    std::string const allowed = moonshot_api_host();
    return !allowed.empty() && host == allowed;
}

// Tries three shapes in order: an object whose error.message is a string is kept, a string under a
// known key is wrapped with the original in raw, and anything else is quoted behind the status. An
// empty body with status 500 gives "AI 请求失败 (500): ".
std::string normalize_openai_compatible_error_body(std::uint16_t status, std::string_view body)
{
    std::string_view const trimmed = trim_unicode_view(body);
    std::string fallback;
    if (utf8_char_count(trimmed) <= quoted_body_chars)
        fallback = std::string(trimmed);
    else
        fallback = std::string(utf8_prefix_chars(trimmed, quoted_body_chars)) + "...";

    // Parses the full text, not the shortened quote, so a long JSON reply keeps its structure.
    auto parsed = parse_json(trimmed);
    if (parsed.ok() && parsed->is_object()) {
        json const& value = *parsed;
        auto error = value.find("error");
        if (error != value.end() && error->is_object()) {
            auto message = error->find("message");
            if (message != error->end() && message->is_string())
                return dump_json(value);
        }
        std::optional<std::string> message;
        // The first string wins: {"message":5,"msg":"from msg"} skips the number and takes msg. A
        // blank string also ends the search, so {"message":"   "} falls through to the quoted form
        // below.
        for (char const* key : { "message", "msg", "error" }) {
            auto it = value.find(key);
            if (it != value.end() && it->is_string()) {
                message = it->get<std::string>();
                break;
            }
        }
        if (message) {
            std::string const text = trim_unicode(*message);
            if (!text.empty()) {
                json normalised = json::object();
                normalised["error"] = json { { "message", text }, { "type", "upstream_error" }, { "raw", value } };
                return dump_json(normalised);
            }
        }
    }
    json normalised = json::object();
    normalised["error"] = json {
        { "message", "AI 请求失败 (" + std::to_string(status) + "): " + fallback },
        { "type", "upstream_error" },
    };
    return dump_json(normalised);
}

void emit_ai_chat_stream_event(EventSink& events, std::string const& request_id, std::string_view kind,
    std::optional<std::uint16_t> status, std::optional<std::string> content_type, std::optional<std::string> chunk,
    std::optional<std::string> error)
{
    // Every key is written in every event, with null for what does not apply, so the receiver sees
    // one fixed shape.
    json payload = json::object();
    payload["requestId"] = request_id;
    payload["kind"] = kind;
    payload["status"] = status ? json(*status) : json(nullptr);
    payload["contentType"] = content_type ? json(std::move(*content_type)) : json(nullptr);
    payload["chunk"] = chunk ? json(std::move(*chunk)) : json(nullptr);
    payload["error"] = error ? json(std::move(*error)) : json(nullptr);
    try {
        events.emit(ai_chat_stream_event, payload);
    } catch (...) {
        // A window that cannot take the event does not stop the exchange.
    }
}

Result<json> ai_chat_completion_stream(EventSink& events, ChatCall const& call)
{
    ChatTarget const target = TRY(check_target(call.url, call.provider));
    // Copied because call is const. A "stream": false from the caller is overwritten, while a body
    // that is not an object has no place for the flag and is sent as given.
    json body = call.body;
    if (body.is_object())
        body["stream"] = true;

    std::string const& id = call.request_id;
    diagnostic("[AI Proxy:" + call.provider + "] request_id=" + id + " url=" + redact_url(target.url));

    HttpRequest const request = chat_request(target, call, "text/event-stream, application/json", body);

    // Both flags are set by the head callback; the body callback and the code after the exchange
    // branch on them.
    bool head_seen = false;
    bool streamed = false;
    HttpResponse head;
    std::string whole_body; // only for replies that are not an event stream
    Utf8StreamDecoder decoder;

    auto result = http_stream(
        request,
        [&](HttpResponse const& response) {
            head_seen = true;
            head.status = response.status;
            head.headers = response.headers;
            std::string const content_type = reported_content_type(response.headers, "text/event-stream");
            diagnostic("[AI Proxy:" + call.provider + "] request_id=" + id + " status=" + std::to_string(response.status)
                + " content_type=" + content_type);
            // A missing Content-Type counts as an event stream, because the fallback is that very
            // type. A success with JSON, or a failure of any type, emits nothing here and is
            // reported once the exchange is over.
            streamed = response.success() && to_lower_ascii(content_type).find("text/event-stream") != std::string::npos;
            if (streamed)
                emit_ai_chat_stream_event(events, id, "start", static_cast<std::uint16_t>(response.status), content_type);
            return true;
        },
        [&](std::string_view fragment) {
            if (!streamed) {
                whole_body.append(fragment);
                return true;
            }
            std::string text = decoder.feed(fragment);
            // A fragment that ends inside a character may yield no text yet; the decoder keeps the
            // partial bytes for the next feed.
            if (!text.empty())
                emit_ai_chat_stream_event(events, id, "chunk", std::nullopt, std::nullopt, std::move(text));
            return true;
        });

    // No event has gone out yet, so the failure can still be the call's own result.
    if (!head_seen)
        return fail("请求 AI API 失败: " + (result.ok() ? std::string("no response") : result.error().description));

    if (streamed) {
        if (!result.ok()) {
            emit_ai_chat_stream_event(events, id, "error", std::nullopt, std::nullopt, std::nullopt,
                "读取 AI API 流失败: " + result.error().description);
            return json(nullptr);
        }
        std::string tail = decoder.finish();
        if (!tail.empty())
            emit_ai_chat_stream_event(events, id, "chunk", std::nullopt, std::nullopt, std::move(tail));
        emit_ai_chat_stream_event(events, id, "end");
        return json(nullptr);
    }

    std::string text;
    if (result.ok()) {
        head.body = std::move(whole_body);
        text = head.text();
    } else {
        text = "读取 AI API 响应失败: " + result.error().description;
    }
    // A service may quote the key it refused; neither the trace nor the page gets it.
    text = mask_secrets(text, { trim_unicode(call.api_key) });
    diagnostic("[AI Proxy:" + call.provider + "] request_id=" + id + " error=" + text);
    auto const status = static_cast<std::uint16_t>(head.status);
    // Works on the masked text, because the normaliser copies its input into the message or into
    // raw.
    std::string normalised = normalize_openai_compatible_error_body(status, text);
    // A 200 that is not a stream is reported as 502, so the page does not take the error chunk for
    // a success; a 401 keeps its own number.
    std::uint16_t const reported = head.success() ? 502 : status;
    emit_ai_chat_stream_event(events, id, "start", reported, std::string("application/json"));
    emit_ai_chat_stream_event(events, id, "chunk", std::nullopt, std::nullopt, std::move(normalised));
    emit_ai_chat_stream_event(events, id, "end");
    return json(nullptr);
}

// Unlike the streaming path, the body goes out unchanged and an error reply keeps its own shape
// and status. The call fails only for a refused target, a request that was not sent or a reply
// that could not be read.
Result<json> ai_chat_completion_request(ChatCall const& call)
{
    ChatTarget const target = TRY(check_target(call.url, call.provider));
    HttpExchange const exchange = http_exchange(chat_request(target, call, "application/json", call.body));
    if (!exchange.sent())
        return fail("请求 AI API 失败: " + exchange.description);
    if (exchange.read_failed())
        return fail("读取 AI API 响应失败: " + exchange.description);
    HttpResponse const& response = exchange.response;
    json answer = json::object();
    answer["status"] = static_cast<std::uint16_t>(response.status);
    answer["body"] = response.success() ? response.text() : mask_secrets(response.text(), { trim_unicode(call.api_key) });
    answer["contentType"] = reported_content_type(response.headers, "application/json");
    return answer;
}

} // namespace caldora
