#include "wechat/wechat_client.hpp"

#include "common/endpoints.hpp"
#include "common/text.hpp"
#include "common/http_exchange.hpp"
#include "common/request_url.hpp"
#include "wechat/url_text.hpp"

#include <array>
#include <cstdint>

namespace caldora::wechat {

namespace {

// The WeChat API answers quickly; uploads of large materials get more room (see wechat_api.cpp).
constexpr long wechat_timeout_ms = 120'000;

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
    if (auto end = origin.find_first_of("/?#"); end != std::string::npos)
        origin.resize(end);
    if (origin.starts_with("www."))
        origin.erase(0, 4);
    return origin;
}

} // namespace

std::string wechat_api_origin()
{
    return endpoint("wechat.api", "https://api.weixin.qq.com");
}

std::optional<std::string> normalize_wechat_proxy_origin(std::optional<std::string> const& proxy_origin)
{
    if (!proxy_origin)
        return std::nullopt;
    std::string cleaned = trim_unicode(*proxy_origin);
    strip_trailing_slashes(cleaned);
    if (cleaned.empty())
        return std::nullopt;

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
    return trim_unicode(out);
}

std::string wechat_api_base(std::optional<std::string> const& proxy_origin)
{
    std::string base = normalize_wechat_proxy_origin(proxy_origin).value_or(wechat_api_origin());
    strip_trailing_slashes(base);
    return base;
}

HttpRequest wechat_request(std::string method, std::string url)
{
    HttpRequest request;
    request.method = std::move(method);
    request.url = prepare_request_url(url);
    request.timeout_ms = wechat_timeout_ms;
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

Result<json> read_wechat_json(HttpExchange const& exchange)
{
    if (exchange.outcome == HttpExchange::Outcome::ReadFailed)
        return fail("读取响应失败: " + exchange.description);
    std::string const text = exchange.text();
    long const status = exchange.response.status;
    if (status < 200 || status > 299)
        return fail("HTTP 状态错误: " + status_text(status) + "，响应: " + text);

    auto parsed = parse_json(text);
    if (!parsed.ok())
        return fail("JSON 解析失败: " + parsed.error());
    return std::move(parsed).value();
}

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
                return fail("微信API错误: " + dump_json(value));
        }
    }
    return value;
}

Result<HttpExchange> send_wechat_direct_first(HttpRequest request, std::string const& path_and_query,
    std::optional<std::string> const& proxy_origin)
{
    request.url = prepare_request_url(wechat_api_origin() + path_and_query);
    HttpExchange first = http_exchange(request);
    if (first.sent())
        return first;

    // The retry goes to the origin as passed. An origin that is empty once its trailing '/' are
    // gone (or is only white space) names no server, so the first failure is the one to report.
    if (!proxy_origin)
        return fail("请求失败: " + first.description);
    std::string origin = *proxy_origin;
    strip_trailing_slashes(origin);
    if (trim_unicode(origin).empty())
        return fail("请求失败: " + first.description);

    request.url = prepare_request_url(origin + path_and_query);
    HttpExchange second = http_exchange(request);
    if (second.sent())
        return second;
    return fail("请求失败: " + second.description);
}

Result<json> send_and_check(HttpRequest const& request, bool skip_errcode_for_media_id)
{
    HttpExchange exchange = http_exchange(request);
    if (!exchange.sent())
        return fail("请求失败: " + exchange.description);
    return check_wechat_json_response(exchange, skip_errcode_for_media_id);
}

} // namespace caldora::wechat
