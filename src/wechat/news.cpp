// News material, upload-news and mass preview: WeChat API first, the proxy only after a send failure.
#include "wechat/wechat_api.hpp"

#include "wechat/url_text.hpp"
#include "wechat/wechat_client.hpp"

namespace caldora {

using namespace caldora::wechat;

namespace {

// The URL stays empty here because the path goes to send_wechat_direct_first, which sets the
// address for each attempt.
Result<json> post_direct_first(std::string const& path, json const& body, OptString const& proxy_origin)
{
    HttpRequest request = wechat_json_request(std::string(), body);
    HttpExchange exchange = TRY(send_wechat_direct_first(std::move(request), path, proxy_origin));
    return check_wechat_json_response(exchange);
}

// Trimming serves the test only; callers send the recipient untrimmed.
bool usable(OptString const& recipient)
{
    return recipient && !trim_unicode(*recipient).empty();
}

} // namespace

Result<json> mp_add_news(std::string const& access_token, json const& articles, OptString const& proxy_origin)
{
    return post_direct_first("/cgi-bin/material/add_news?access_token=" + access_token, articles, proxy_origin);
}

Result<json> mp_upload_news(std::string const& access_token, json const& articles, OptString const& proxy_origin)
{
    // A failure found by the answer check, such as a WeChat errcode, returns here, before media_id
    // is looked at.
    json answer = TRY(post_direct_first("/cgi-bin/media/uploadnews?access_token=" + access_token, articles, proxy_origin));
    if (answer.is_object()) {
        auto media_id = answer.find("media_id");
        // Stricter than mp_add_news, which accepts an answer without this field: here a numeric
        // media_id such as 12 counts as missing.
        if (media_id != answer.end() && media_id->is_string())
            return answer;
    }
    return fail("上传成功但未返回 media_id，完整响应: " + shown_json(answer));
}

Result<json> mp_mass_preview(std::string const& access_token, std::string const& media_id, OptString const& to_user,
    OptString const& to_wx_name, OptString const& proxy_origin)
{
    json preview = json::object();
    preview["msgtype"] = "mpnews";
    preview["mpnews"] = json { { "media_id", media_id } };
    // to_user wins when both are usable. With "  " and "wx" the first is blank, so towxname is
    // sent. With neither, the function fails before any request.
    if (usable(to_user))
        preview["touser"] = *to_user;
    else if (usable(to_wx_name))
        preview["towxname"] = *to_wx_name;
    else
        return fail("请提供预览接收人（OpenID 或 微信号）");
    return post_direct_first("/cgi-bin/message/mass/preview?access_token=" + access_token, preview, proxy_origin);
}

} // namespace caldora
