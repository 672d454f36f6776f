/*
 * Forwards image-generation calls to two kinds of API and returns the parsed JSON answer. Each
 * public function normalises the address, insists on https and an allowed host, then calls the
 * common relay with its own messages, time-out and host rule. The relay hands that same host rule
 * to the HTTP client along with the request. Every failure comes back as text that names the stage
 * at which the call ended.
 */
#include "images/image_relays.hpp"

#include "common/endpoints.hpp"
#include "common/http_client.hpp"
#include "common/http_exchange.hpp"
#include "common/request_url.hpp"
#include "common/unicode_text.hpp"
#include "common/text.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <functional>

namespace caldora {

using unicode::trim_unicode;

namespace {

// The messages of one relay after its address checks, and its total time-out.
struct Relay {
    std::string_view send_failed;
    std::string_view read_failed;
    // Followed by at most 500 bytes of the answer, cut at a whole character.
    std::string_view unparsable;
    std::string_view status_failed; // followed by " ({status}): {answer}"
    long timeout_ms;
};

constexpr Relay kling { "请求可灵 API 失败: ", "读取可灵 API 响应失败: ", "可灵 API 返回了无法解析的响应: ", "可灵请求失败", 90'000 };
constexpr Relay openai { "请求 OpenAI 图像 API 失败: ", "读取 OpenAI 图像 API 响应失败: ", "OpenAI 图像 API 返回了无法解析的响应: ",
    "OpenAI 图像请求失败", 180'000 };

// Kling: every subdomain of these domains (the Beijing API host among them), not the bare domain.
std::vector<std::string> kling_domains() { return endpoint_list("images.kling_domains", { "klingai.com" }); }
// OpenAI-compatible: exactly these hosts (OpenAI itself and one relay service).
std::vector<std::string> openai_hosts() { return endpoint_list("images.openai_hosts", { "api.openai.com", "api.tu-zi.com" }); }

struct ParsedUrl {
    std::string text; // normalised: scheme and host lower-cased
    std::string scheme;
    std::string host;
};

Result<ParsedUrl> parse_absolute_url(std::string_view raw)
{
    std::string const trimmed = trim_unicode(raw);
    auto parsed = boost::urls::parse_uri(trimmed);
    if (!parsed) {
        // Text without a colon cannot hold a scheme and gets the plain message; other failures
        // carry the parser's own.
        if (trimmed.find(':') == std::string::npos)
            return fail("relative URL without a base");
        return fail(parsed.error().message());
    }
    // The parse result is only a view into the trimmed text; this copy owns its characters and can
    // be changed.
    boost::urls::url url(*parsed);
    url.set_scheme(to_lower_ascii(url.scheme()));
    std::string host = url.host_type() == boost::urls::host_type::name ? to_lower_ascii(url.encoded_host()) : std::string(url.encoded_host());
    if (url.host_type() == boost::urls::host_type::name)
        url.set_encoded_host(host);
    // An IPv6 host is written in brackets inside a URL; the bare address is what goes to the host
    // rules.
    if (url.host_type() == boost::urls::host_type::ipv6)
        host = std::string(url.encoded_host_address());
    return ParsedUrl { std::string(url.buffer()), std::string(url.scheme()), host };
}

bool kling_host_allowed(std::string const& host)
{
    auto domains = kling_domains();
    return std::any_of(domains.begin(), domains.end(), [&](std::string const& domain) {
        // The leading dot makes the match end at a label: for "klingai.com", "api.klingai.com"
        // passes while "evilklingai.com" and "klingai.com" itself do not.
        std::string const suffix = "." + to_lower_ascii(domain);
        return host.size() > suffix.size() && host.ends_with(suffix);
    });
}

bool openai_host_allowed(std::string const& host)
{
    auto hosts = openai_hosts();
    // Only the configured name is lowered here, so callers must pass a host that is already
    // lower-case.
    return std::any_of(hosts.begin(), hosts.end(), [&](std::string const& h) { return to_lower_ascii(h) == host; });
}

// Expects an address its caller has checked. Without a body, as for GET, the request's body is
// left unset.
Result<json> relay(Relay const& r, std::string const& url, std::string const& method, std::string const& credential,
    std::optional<json> const& body, std::function<bool(std::string const& host)> host_allowed, std::string refused)
{
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.user_agent = "Caldora/4.6";
    request.timeout_ms = r.timeout_ms;
    request.https_only = true;
    request.headers = {
        { "Accept", "application/json" },
        { "Content-Type", "application/json" },
    };
    // A key pasted with spaces or a line break around it is trimmed, so neither ends up inside the
    // header.
    request.credential_headers = { { "Authorization", "Bearer " + trim_unicode(credential) } };
    // The allow-list holds for every hop, so a redirect cannot lead the relay elsewhere.
    request.allow_host = [host_allowed = std::move(host_allowed), refused = std::move(refused)](std::string const& host) -> Result<void> {
        // Lowered here because the client may pass the host in any case, and the host rules
        // compare with lower-case names.
        if (!host_allowed(to_lower_ascii(host)))
            return fail(refused);
        return {};
    };
    if (body)
        request.body = dump_json(*body);

    HttpExchange exchange = http_exchange(request);
    if (!exchange.sent())
        return fail(std::string(r.send_failed) + exchange.description);
    if (exchange.outcome == HttpExchange::Outcome::ReadFailed)
        return fail(std::string(r.read_failed) + exchange.description);

    std::string const text = exchange.text();
    json value = json::object();
    // A blank answer counts as an empty object. Parsing comes before the status test, so an HTML
    // page sent with 502 is reported as unparsable, while a blank 400 ends in "(400): {}".
    if (!trim_unicode(text).empty()) {
        auto parsed = parse_json(text);
        if (!parsed.ok())
            return fail(std::string(r.unparsable) + std::string(utf8_prefix_bytes(text, 500)));
        value = std::move(parsed).value();
    }
    long const status = exchange.response.status;
    if (status < 200 || status > 299)
        return fail(std::string(r.status_failed) + " (" + std::to_string(status) + "): " + dump_json(value));
    return value;
}

} // namespace

Result<json> kling_image_api_request(std::string const& url, std::string const& token, std::string const& method,
    std::optional<json> const& body)
{
    auto parsed = parse_absolute_url(url);
    if (!parsed.ok())
        return fail("可灵 API 地址格式有误: " + parsed.error());
    if (parsed->scheme != "https")
        return fail("可灵 API 仅支持 HTTPS 地址");
    if (!kling_host_allowed(parsed->host))
        return fail("仅允许请求可灵官方 API 地址");

    // Trimmed and upper-cased before the test, so " post " is accepted and sent as "POST".
    std::string verb = trim_unicode(method);
    std::transform(verb.begin(), verb.end(), verb.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (verb != "GET" && verb != "POST")
        return fail("可灵 API 仅支持 GET/POST 请求");

    std::optional<json> payload;
    // A POST without a body, or with null, sends "{}"; a GET drops whatever body the caller gave.
    if (verb == "POST")
        payload = (body && !body->is_null()) ? *body : json::object();
    return relay(kling, parsed->text, verb, token, payload, kling_host_allowed, "仅允许请求可灵官方 API 地址");
}

Result<json> openai_image_api_request(std::string const& url, std::string const& api_key, json const& body)
{
    auto parsed = parse_absolute_url(url);
    if (!parsed.ok())
        return fail("OpenAI API 地址格式有误: " + parsed.error());
    if (parsed->scheme != "https")
        return fail("OpenAI API 仅支持 HTTPS 地址");
    if (!openai_host_allowed(parsed->host))
        return fail("仅允许请求已支持的 OpenAI 兼容图像 API 地址: " + parsed->host);
    // The body goes out as it is, so null is sent as the text "null", unlike the Kling relay. The
    // refusal passed on here leaves out the host, which the check above adds to its own message.
    return relay(openai, parsed->text, "POST", api_key, body, openai_host_allowed, "仅允许请求已支持的 OpenAI 兼容图像 API 地址");
}

} // namespace caldora
