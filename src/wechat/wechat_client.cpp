/*
 * Builds HTTP requests for the WeChat API, sends them, and turns each outcome into parsed JSON or
 * an error message in Chinese. A request starts in wechat_request, goes out through send_and_check
 * or send_wechat_direct_first, and is judged in stages: sending, reading the body, HTTP status,
 * JSON syntax, then the errcode inside the answer. A stage runs only when the one before it
 * passed, so a message names the earliest failure. send_wechat_direct_first hands back the bare
 * exchange, which still has to go through check_wechat_json_response. The text helpers shorten
 * response bodies so that they fit in those messages.
 */
#include "wechat/wechat_client.hpp"

#include "common/endpoints.hpp"
#include "common/text.hpp"
#include "common/http_exchange.hpp"
#include "common/request_url.hpp"
#include "wechat/url_text.hpp"

#include "common/runtime.hpp"

#include <array>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <regex>

namespace caldora::wechat {

namespace {

// The WeChat API answers quickly; uploads of large materials get more room (see wechat_api.cpp).
constexpr long wechat_timeout_ms = 120'000;

// Removes every trailing slash, so text made only of slashes ends up empty; callers test for that
// afterwards.
void strip_trailing_slashes(std::string& text)
{
    while (!text.empty() && text.back() == '/')
        text.pop_back();
}

// The host of the product's own site: a proxy origin naming it means "no proxy".
std::string product_site_host()
{
    std::string origin = to_lower_ascii(endpoint("wechat.product_site", "https://caldora.app"));
    if (auto sep = origin.find("://"); sep != std::string::npos)
        origin.erase(0, sep + 3);
    // Cuts off path, query and fragment but keeps a port, which therefore takes part in the later
    // comparison.
    if (auto end = origin.find_first_of("/?#"); end != std::string::npos)
        origin.resize(end);
    if (origin.starts_with("www."))
        origin.erase(0, 4);
    return origin;
}

} // namespace

namespace {

// Long enough for a page of text, short enough for a toast.
constexpr std::size_t shown_chars = 200;

// The limit counts characters, not bytes, and the ellipsis comes on top of it: text cut at 80
// characters is shown as 81.
std::string cut(std::string_view text, std::size_t max_chars)
{
    std::string_view const prefix = utf8_prefix_chars(text, max_chars);
    return prefix.size() < text.size() ? std::string(prefix) + "…" : std::string(text);
}

// ASCII white space runs as one space, none at the ends.
std::string collapse_space(std::string_view text)
{
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
            // A space is only remembered here and written before the next visible character. That
            // drops white space at both ends: "  a \n b " becomes "a b".
            space = !out.empty();
            continue;
        }
        if (space)
            out.push_back(' ');
        space = false;
        out.push_back(c);
    }
    return out;
}

bool looks_like_markup(std::string_view text)
{
    std::size_t const start = text.find_first_not_of(" \t\r\n");
    return start != std::string_view::npos && text[start] == '<';
}

// The text of an HTML page: the head, scripts and styles left out, tags dropped, white space
// collapsed (enough for the error pages of gateways and servers). Only the page's start is read.
std::string page_text(std::string_view html)
{
    // The limit is in bytes and may split a multi-byte character; shown_body sanitizes the result
    // before showing it.
    html = html.substr(0, 65536);
    // Offsets found in this lowercase copy are used on html as well, so both must keep the same
    // byte length.
    std::string const lower = to_lower_ascii(std::string(html));
    std::string text;
    std::size_t i = 0;
    while (i < html.size()) {
        if (html[i] != '<') {
            text.push_back(html[i++]);
            continue;
        }
        // A '<' with no '>' after it ends the scan, and the rest of the input is dropped.
        std::size_t close = html.find('>', i);
        if (close == std::string_view::npos)
            break;
        for (std::string_view hidden : { "head", "script", "style" }) {
            std::size_t const after = i + 1 + hidden.size();
            // The character after the name must not be a letter or digit; otherwise "<header>"
            // would be taken for "<head>" and its text lost.
            if (lower.compare(i + 1, hidden.size(), hidden) == 0 && after < lower.size() && !std::isalnum(static_cast<unsigned char>(lower[after]))) {
                // Jumps to the matching end tag, so that script code containing '<' or '>' is not
                // read as tags. With no end tag, close becomes the last index and the outer loop
                // stops.
                std::size_t const end = lower.find("</" + std::string(hidden), after);
                close = end == std::string::npos ? html.size() - 1 : lower.find('>', end);
                if (close == std::string::npos)
                    close = html.size() - 1;
                break;
            }
        }
        // Each tag leaves a space, so "<td>a</td><td>b</td>" gives "a b" and not "ab";
        // collapse_space removes the surplus.
        text.push_back(' ');
        i = close + 1;
    }
    // "&amp;" comes last so that text is decoded only once: "&amp;lt;" becomes "&lt;" and does not
    // go on to become "<".
    for (auto [entity, plain] : { std::pair { "&nbsp;", " " }, { "&lt;", "<" }, { "&gt;", ">" }, { "&quot;", "\"" }, { "&amp;", "&" } }) {
        for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, std::string_view(entity).size(), plain);
    }
    return collapse_space(text);
}

// Gives nullopt when the answer is not an object, has no errcode, or holds it as a string or
// fraction; errcode_hint then adds nothing.
std::optional<long long> integer_errcode(json const& answer)
{
    if (!answer.is_object())
        return std::nullopt;
    auto errcode = answer.find("errcode");
    if (errcode == answer.end())
        return std::nullopt;
    if (errcode->is_number_unsigned() && errcode->get<std::uint64_t>() <= INT64_MAX)
        return static_cast<long long>(errcode->get<std::uint64_t>());
    if (errcode->is_number_integer())
        return errcode->get<std::int64_t>();
    return std::nullopt;
}

} // namespace

std::string shown_body(std::string_view text)
{
    // Markup is reduced to its visible text, anything else is only trimmed. Sanitizing comes
    // before cutting, so the cut counts characters in cleaned text.
    std::string const readable = looks_like_markup(text) ? page_text(text) : trim_unicode(text);
    return cut(utf8_sanitize(readable), shown_chars);
}

std::string shown_json(json const& answer)
{
    return cut(dump_json(answer), shown_chars);
}

std::string json_parse_failure(std::string const& parser_error, std::string_view text)
{
    static std::regex const place(R"(line (\d+), column (\d+))");
    std::smatch found;
    std::string where;
    if (std::regex_search(parser_error, found, place))
        where = "第 " + found[1].str() + " 行第 " + found[2].str() + " 列";
    else if (parser_error.find("nested deeper") != std::string::npos)
        return "响应的 JSON 嵌套过深（超过 512 层）";
    std::string const start = shown_body(text);
    if (start.empty())
        return "响应为空，不是 JSON";
    return (where.empty() ? "响应不是有效的 JSON" : "响应" + where + "处不是有效的 JSON") + "，响应开头：" + cut(start, 80);
}

// The hint is a suffix for an existing message, so it opens with the full stop that closes the
// sentence before it. Codes without advice give an empty string.
std::string errcode_hint(json const& answer)
{
    auto const code = integer_errcode(answer);
    if (!code)
        return "";
    switch (*code) {
    case 40001:
    case 40014:
    case 42001:
        return "。提示：access_token 无效或已过期，请重新获取后再试；若反复出现，请检查 AppSecret 是否已在公众号后台重置";
    case 45009:
        return "。提示：今日该接口的调用次数已达上限，请明天再试，或在公众号后台「设置与开发 › 基本配置」中清零调用次数";
    case 40164: {
        std::string ip;
        if (auto msg = answer.find("errmsg"); msg != answer.end() && msg->is_string()) {
            static std::regex const address(R"(invalid ip\s+([0-9A-Fa-f.:]*[0-9A-Fa-f]))");
            std::smatch found;
            // Bounds the text the regular expression has to search, whatever length the server
            // sends.
            std::string const text = msg->get<std::string>().substr(0, 500);
            if (std::regex_search(text, found, address))
                ip = found[1].str();
        }
        // The sentence has two forms: with an address it names it after "IP", without one it says
        // "该 IP" near the end.
        return "。提示：当前出口 IP" + (ip.empty() ? std::string() : " " + ip) +
            " 不在公众号的 IP 白名单中，请在公众号后台「设置与开发 › 基本配置 › IP 白名单」中添加" + (ip.empty() ? "该 IP" : std::string()) + "后重试";
    }
    case 48001:
        return "。提示：公众号没有此接口的权限（未认证的账号不能调用部分接口），请在公众号后台确认接口权限";
    default:
        return "";
    }
}

std::string status_hint(long status)
{
    if (status >= 500 && status <= 599)
        return "。提示：微信接口或代理服务器暂时出错，请稍后重试";
    return "";
}

// timeout_ms must be the value the request was sent with, since the message quotes it.
std::string send_failure(HttpExchange const& exchange, long timeout_ms)
{
    if (exchange.error_kind == HttpErrorKind::Timeout) {
        // Rounds up to whole seconds with a minimum of 1: 1500 ms is shown as 2, and 0 as 1.
        long const seconds = std::max(1L, (timeout_ms + 999) / 1000);
        return "请求超时：" + std::to_string(seconds) + " 秒内没有收到响应。提示：请检查网络连接和代理设置后重试";
    }
    return exchange.description;
}

std::string status_failure(HttpExchange const& exchange)
{
    long const status = exchange.response.status;
    return "HTTP 状态错误: " + status_text(status) + "，响应: " + shown_body(exchange.text()) + status_hint(status);
}

std::string wechat_api_origin()
{
    return endpoint("wechat.api", "https://api.weixin.qq.com");
}

// Returns nullopt, meaning no proxy, for a missing or blank origin, one made only of slashes, and
// the product's own site. Any other origin comes back trimmed and without trailing slashes.
std::optional<std::string> normalize_wechat_proxy_origin(std::optional<std::string> const& proxy_origin)
{
    if (!proxy_origin)
        return std::nullopt;
    // Trimming comes first, because a space after the final slash would hide that slash from the
    // stripping step.
    std::string cleaned = trim_unicode(*proxy_origin);
    strip_trailing_slashes(cleaned);
    if (cleaned.empty())
        return std::nullopt;

    // The lowercase copy serves the comparison only; the returned origin keeps its letter case.
    // The whole string must match, so the product host followed by a path still counts as a proxy.
    std::string lower = to_lower_ascii(cleaned);
    std::string const host = product_site_host();
    for (std::string_view scheme : { "http://", "https://" })
        for (std::string_view www : { "", "www." })
            if (lower == std::string(scheme) + std::string(www) + host)
                return std::nullopt;
    return cleaned;
}

std::string sanitize_wechat_credential(std::string_view text)
{
    // U+200B, U+200C, U+200D, U+2060 and U+FEFF: invisible characters that come with pasted text.
    static constexpr std::array<std::string_view, 5> invisible = {
        "\xE2\x80\x8B", "\xE2\x80\x8C", "\xE2\x80\x8D", "\xE2\x81\xA0", "\xEF\xBB\xBF"
    };
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        bool skipped = false;
        // After a removed mark the outer loop starts again at the new position, so several marks
        // in a row all disappear, in the middle of the text too.
        for (auto mark : invisible) {
            if (text.substr(i, mark.size()) == mark) {
                i += mark.size();
                skipped = true;
                break;
            }
        }
        if (!skipped)
            out.push_back(text[i++]);
    }
    // Trimming has to come last: white space that sat behind an invisible mark reaches the edge
    // only once the mark is gone.
    return trim_unicode(out);
}

std::string wechat_api_base(std::optional<std::string> const& proxy_origin)
{
    std::string base = normalize_wechat_proxy_origin(proxy_origin).value_or(wechat_api_origin());
    // The default origin has not been through the normalizing step, so slashes are stripped here
    // for both cases and a path starting with '/' can be appended.
    strip_trailing_slashes(base);
    return base;
}

HttpRequest wechat_request(std::string method, std::string url)
{
    HttpRequest request;
    request.method = std::move(method);
    request.url = prepare_request_url(url);
    // The scaled value is stored in the request, and send_failure later receives that same number
    // for its timeout message.
    request.timeout_ms = static_cast<long>(scaled(std::chrono::milliseconds(wechat_timeout_ms)).count());
    request.follow_redirects = true;
    request.max_redirects = 10;
    return request;
}

HttpRequest wechat_json_request(std::string url, json const& body)
{
    HttpRequest request = wechat_request("POST", std::move(url));
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = dump_json(body);
    return request;
}

// The status is checked before parsing, so an HTML error page from a gateway is reported as an
// HTTP error and not as broken JSON.
Result<json> read_wechat_json(HttpExchange const& exchange)
{
    if (exchange.outcome == HttpExchange::Outcome::ReadFailed)
        return fail("读取响应失败: " + exchange.description);
    std::string const text = exchange.text();
    long const status = exchange.response.status;
    if (status < 200 || status > 299)
        return fail(status_failure(exchange));

    auto parsed = parse_json(text);
    if (!parsed.ok())
        return fail("JSON 解析失败: " + json_parse_failure(parsed.error(), text));
    return std::move(parsed).value();
}

// With skip_errcode_for_media_id set, an object holding a string media_id succeeds whatever its
// errcode says. Otherwise a nonzero integer errcode fails, while zero, a missing errcode or an
// answer that is not an object passes through unchanged.
Result<json> check_wechat_json_response(HttpExchange const& exchange, bool skip_errcode_for_media_id)
{
    json value = TRY(read_wechat_json(exchange));

    if (value.is_object()) {
        if (skip_errcode_for_media_id) {
            auto media_id = value.find("media_id");
            if (media_id != value.end() && media_id->is_string())
                return value;
        }
        auto errcode = value.find("errcode");
        if (errcode != value.end()) {
            // Only a whole number within the signed 64-bit range counts; strings and fractions pass.
            bool nonzero_integer = false;
            if (errcode->is_number_unsigned())
                nonzero_integer = errcode->get<std::uint64_t>() != 0 && errcode->get<std::uint64_t>() <= INT64_MAX;
            else if (errcode->is_number_integer())
                nonzero_integer = errcode->get<std::int64_t>() != 0;
            if (nonzero_integer)
                return fail("微信API错误: " + shown_json(value) + errcode_hint(value));
        }
    }
    return value;
}

// Replaces the URL in its own copy of the request, so method, headers, body and timeout are the
// same on both attempts. path_and_query is appended directly to the origin and needs its leading
// '/'.
Result<HttpExchange> send_wechat_direct_first(HttpRequest request, std::string const& path_and_query,
    std::optional<std::string> const& proxy_origin)
{
    request.url = prepare_request_url(wechat_api_origin() + path_and_query);
    HttpExchange first = http_exchange(request);
    // Only a failure to send leads to the proxy. An exchange that was sent is returned as it is,
    // even with an error status, for the caller to check.
    if (first.sent())
        return first;

    // The retry goes to the origin as passed. An origin that is empty once its trailing '/' are
    // gone (or is only white space) names no server, so the first failure is the one to report.
    if (!proxy_origin)
        return fail("请求失败: " + send_failure(first, request.timeout_ms));
    std::string origin = *proxy_origin;
    strip_trailing_slashes(origin);
    if (trim_unicode(origin).empty())
        return fail("请求失败: " + send_failure(first, request.timeout_ms));

    request.url = prepare_request_url(origin + path_and_query);
    HttpExchange second = http_exchange(request);
    if (second.sent())
        return second;
    // When both attempts fail, only the proxy's failure is reported.
    return fail("请求失败: " + send_failure(second, request.timeout_ms));
}

// Makes one attempt at the URL already in the request, with no fallback to another origin.
Result<json> send_and_check(HttpRequest const& request, bool skip_errcode_for_media_id)
{
    HttpExchange exchange = http_exchange(request);
    if (!exchange.sent())
        return fail("请求失败: " + send_failure(exchange, request.timeout_ms));
    return check_wechat_json_response(exchange, skip_errcode_for_media_id);
}

} // namespace caldora::wechat
