// Drafts and publishing: one JSON POST each under the base rule (proxy origin or the WeChat API).
#include "wechat/wechat_api.hpp"

#include "wechat/wechat_client.hpp"

namespace caldora {

using namespace caldora::wechat;

namespace {

Result<json> post_json(std::string const& path, std::string const& access_token, json const& body,
    OptString const& proxy_origin, bool skip_errcode_for_media_id = false)
{
    return send_and_check(wechat_json_request(wechat_api_base(proxy_origin) + path + access_token, body),
        skip_errcode_for_media_id);
}

json single_key(char const* key, std::string const& value)
{
    json body = json::object();
    body[key] = value;
    return body;
}

} // namespace

Result<json> mp_add_draft(std::string const& access_token, json const& articles, OptString const& proxy_origin)
{
    // An answer that names the created draft counts as success whatever its errcode says.
    return post_json("/cgi-bin/draft/add?access_token=", access_token, articles, proxy_origin, true);
}

Result<json> mp_draft_get(std::string const& access_token, std::string const& media_id, OptString const& proxy_origin)
{
    return post_json("/cgi-bin/draft/get?access_token=", access_token, single_key("media_id", media_id), proxy_origin);
}

Result<json> mp_freepublish_submit(std::string const& access_token, std::string const& media_id, OptString const& proxy_origin)
{
    return post_json("/cgi-bin/freepublish/submit?access_token=", access_token, single_key("media_id", media_id), proxy_origin);
}

Result<json> mp_freepublish_get(std::string const& access_token, std::string const& publish_id, OptString const& proxy_origin)
{
    return post_json("/cgi-bin/freepublish/get?access_token=", access_token, single_key("publish_id", publish_id), proxy_origin);
}

} // namespace caldora
