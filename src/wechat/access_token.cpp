// mp_get_access_token: the stable-token endpoint, with messages of its own that name the channel.
#include "wechat/wechat_api.hpp"

#include "common/http_exchange.hpp"
#include "common/runtime.hpp"
#include "wechat/url_text.hpp"
#include "wechat/wechat_client.hpp"

namespace caldora {

using namespace caldora::wechat;

namespace {

// The token is a small answer: a writer waiting on "正在获取 Access Token..." hears of a hang soon.
constexpr long token_timeout_ms = 30'000;

} // namespace

Result<json> mp_get_access_token(std::string const& app_id, std::string const& app_secret, OptString const& proxy_origin)
{
    std::string const appid = sanitize_wechat_credential(app_id);
    std::string const secret = sanitize_wechat_credential(app_secret);
    std::string const channel = normalize_wechat_proxy_origin(proxy_origin) ? "公众号代理" : "微信直连";

    json body = json::object();
    body["grant_type"] = "client_credential";
    body["appid"] = appid;
    body["secret"] = secret;
    // The secret travels in the body only (never to a redirect's other origin); no message below
    // quotes the body.
    HttpRequest request = wechat_json_request(wechat_api_base(proxy_origin) + "/cgi-bin/stable_token", body);
    request.body_is_credential = true;
    request.timeout_ms = static_cast<long>(scaled(std::chrono::milliseconds(token_timeout_ms)).count());
    HttpExchange exchange = http_exchange(request);

    if (!exchange.sent())
        return fail("通过" + channel + "请求 access_token 失败：" + send_failure(exchange, request.timeout_ms));
    if (exchange.outcome == HttpExchange::Outcome::ReadFailed)
        return fail("读取" + channel + "响应失败：" + exchange.description);
    std::string const text = exchange.text();
    long const status = exchange.response.status;
    if (status < 200 || status > 299)
        return fail(channel + " HTTP 状态错误：" + status_text(status) + "，响应：" + shown_body(text) + status_hint(status));
    auto parsed = parse_json(text);
    if (!parsed.ok())
        return fail(channel + " JSON 解析失败：" + json_parse_failure(parsed.error(), text));
    json const& answer = parsed.value();
    if (answer.is_object()) {
        auto token = answer.find("access_token");
        if (token != answer.end() && token->is_string())
            return json(token->get<std::string>());
    }
    return fail(channel + "响应未包含 access_token：" + shown_json(answer) + errcode_hint(answer));
}

} // namespace caldora
