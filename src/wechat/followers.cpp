// Account information (base rule) and followers (direct-first).
#include "wechat/wechat_api.hpp"

#include "wechat/wechat_client.hpp"

namespace caldora {

using namespace caldora::wechat;

namespace {

// The request is built with an empty URL because the path and proxy origin travel beside it, and
// send_wechat_direct_first sets the address for each attempt. TRY returns early on its failure.
Result<json> get_direct_first(std::string const& path, OptString const& proxy_origin)
{
    HttpExchange exchange = TRY(send_wechat_direct_first(wechat_request("GET", std::string()), path, proxy_origin));
    return check_wechat_json_response(exchange);
}

} // namespace

Result<json> mp_get_account_basic_info(std::string const& access_token, OptString const& proxy_origin)
{
    // One attempt at the origin that wechat_api_base picks, with no second try through the proxy,
    // unlike the two follower calls below.
    return send_and_check(wechat_request("POST",
        wechat_api_base(proxy_origin) + "/cgi-bin/account/getaccountbasicinfo?access_token=" + access_token));
}

Result<json> mp_user_get(std::string const& access_token, OptString const& next_openid, OptString const& proxy_origin)
{
    std::string path = "/cgi-bin/user/get?access_token=" + access_token;
    // Only an absent value drops the parameter; an empty string still yields "&next_openid=".
    if (next_openid)
        path += "&next_openid=" + *next_openid;
    return get_direct_first(path, proxy_origin);
}

Result<json> mp_user_info(std::string const& access_token, std::string const& openid, OptString const& proxy_origin)
{
    return get_direct_first("/cgi-bin/user/info?access_token=" + access_token + "&openid=" + openid + "&lang=zh_CN", proxy_origin);
}

} // namespace caldora
