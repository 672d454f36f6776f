/*
 * Searches three photo services, returns their JSON answers and reports downloads to Unsplash.
 * Each fetch function obtains its key first, so a missing key ends the call before any request; it
 * then builds the URL and passes both to one common search. Unsplash and Pexels keys travel in the
 * Authorization header, the Pixabay key in the query string. Download reports take their address
 * from the caller, so its scheme and host are checked before the key is attached.
 */
#include "images/stock_photos.hpp"

#include "common/endpoints.hpp"
#include "common/http_client.hpp"
#include "common/http_exchange.hpp"
#include "common/request_url.hpp"
#include "common/unicode_text.hpp"
#include "common/text.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>

namespace caldora {

using unicode::trim_unicode;

namespace {

// The services answer within seconds; this only keeps a stalled connection from hanging a call.
constexpr long stock_timeout_ms = 60'000;

// The builders append paths that start with a slash, so a configured origin is written without one
// at its end.
std::string unsplash_origin() { return endpoint("images.unsplash", "https://api.unsplash.com"); }
std::string pexels_origin() { return endpoint("images.pexels", "https://api.pexels.com"); }
std::string pixabay_origin() { return endpoint("images.pixabay", "https://pixabay.com"); }

// Keys are settings of the installation, never part of the program.
Result<std::string> service_key(std::string_view setting, std::string_view label)
{
    auto key = installation_setting(setting);
    // A key of nothing but blanks counts as missing.
    if (key && !trim(*key).empty())
        return trim(*key);
    std::string env = "CALDORA_";
    // The variable's name is worked out only for the message: "unsplash.access_key" becomes
    // CALDORA_UNSPLASH_ACCESS_KEY.
    for (char c : setting)
        env.push_back((c == '.' || c == '-') ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return fail("未配置 " + std::string(label) + "：请在设置文件的 " + std::string(setting) + " 项或环境变量 " + env + " 中填写");
}

// Starts with "&", so the URL must already hold "?" and a first parameter. Absent and empty values
// add nothing.
void append_param(std::string& url, std::string_view name, OptString const& value)
{
    if (value && !value->empty())
        url += "&" + std::string(name) + "=" + *value;
}

// Absent stays absent, while a blank value becomes an empty string, which append_param then leaves
// out.
OptString trimmed(OptString const& value)
{
    if (!value)
        return std::nullopt;
    return trim_unicode(*value);
}

std::string decimal(std::uint64_t n) { return std::to_string(n); }

Result<json> search(std::string const& url, HttpHeaders headers, HttpHeaders credentials)
{
    HttpRequest request;
    request.url = prepare_request_url(url);
    request.headers = std::move(headers);
    request.credential_headers = std::move(credentials);
    request.timeout_ms = stock_timeout_ms;
    HttpExchange exchange = http_exchange(request);
    if (!exchange.sent())
        return fail("网络请求失败: " + exchange.description);
    if (exchange.outcome == HttpExchange::Outcome::ReadFailed)
        return fail("读取响应内容失败: " + exchange.description);
    std::string const text = exchange.text();
    long const status = exchange.response.status;
    // Only a 2xx answer is parsed, and an empty one then fails as JSON. Other statuses return the
    // text as received, since an error page need not be JSON.
    if (status >= 200 && status <= 299) {
        auto parsed = parse_json(text);
        if (!parsed.ok())
            return fail("JSON解析失败: " + parsed.error());
        return std::move(parsed).value();
    }
    return fail("HTTP状态错误: " + status_text(status) + "，响应: " + text);
}

} // namespace

std::string unsplash_search_url(UnsplashSearch const& s)
{
    std::string const page = decimal(s.page.value_or(1));
    // At most 30, which is also the default: 29 stays 29, while 100 and an absent value give 30.
    std::string const per_page = decimal(s.per_page && *s.per_page < 30 ? *s.per_page : 30);
    std::string url = unsplash_origin();
    // An absent query lists photos; one that is present but empty still goes to the search path.
    if (s.query)
        url += "/search/photos?query=" + form_encode(*s.query) + "&page=" + page + "&per_page=" + per_page;
    else
        url += "/photos?page=" + page + "&per_page=" + per_page;
    OptString orientation = s.orientation;
    // Unsplash calls this shape "squarish". The match is exact, so "Square" passes through
    // unchanged.
    if (orientation && *orientation == "square")
        orientation = "squarish";
    append_param(url, "orientation", orientation);
    append_param(url, "color", s.color);
    append_param(url, "order_by", s.order_by);
    return url;
}

std::string pexels_search_url(PexelsSearch const& s)
{
    std::string const page = decimal(s.page.value_or(1));
    // No upper limit here, unlike the other two services: 80 is sent as 80.
    std::string const per_page = decimal(s.per_page.value_or(30));
    std::string url = pexels_origin();
    if (s.query)
        url += "/v1/search?query=" + form_encode(*s.query) + "&page=" + page + "&per_page=" + per_page;
    else
        url += "/v1/curated?page=" + page + "&per_page=" + per_page;
    append_param(url, "orientation", s.orientation);
    append_param(url, "size", s.size);
    append_param(url, "color", s.color);
    append_param(url, "locale", s.locale);
    return url;
}

std::string pixabay_search_url(PixabaySearch const& s, std::string const& key)
{
    std::string const page = decimal(s.page.value_or(1));
    // At most 50, and 20 when absent: 100 gives 50, 10 stays 10.
    std::string const per_page = decimal(s.per_page ? std::min<std::uint64_t>(*s.per_page, 50) : 20);
    std::string url = pixabay_origin() + "/api/?key=" + key + "&page=" + page + "&per_page=" + per_page;
    // A blank query is left out altogether, where the other two builders would still send it.
    OptString query = trimmed(s.query);
    if (query && !query->empty())
        url += "&q=" + form_encode(*query);
    append_param(url, "lang", trimmed(s.lang));
    append_param(url, "image_type", trimmed(s.image_type));
    append_param(url, "orientation", trimmed(s.orientation));
    append_param(url, "category", trimmed(s.category));
    // An absent option does not equal false, so safe search is off only when the caller says so.
    url += s.safesearch == false ? "&safesearch=false" : "&safesearch=true";
    return url;
}

Result<json> fetch_unsplash(UnsplashSearch const& s)
{
    // TRY returns the missing-key failure to the caller at once, so nothing is sent.
    std::string const key = TRY(service_key("unsplash.access_key", "Unsplash Access Key"));
    return search(unsplash_search_url(s), { { "Accept-Version", "v1" } }, { { "Authorization", "Client-ID " + key } });
}

Result<json> fetch_pexels(PexelsSearch const& s)
{
    std::string const key = TRY(service_key("pexels.api_key", "Pexels API Key"));
    return search(pexels_search_url(s), {}, { { "Authorization", key } });
}

Result<json> fetch_pixabay(PixabaySearch const& s)
{
    // The user's own key comes first; the installation's key is looked up only when that one is
    // absent or blank, so its absence does not matter otherwise.
    std::string key = s.user_api_key ? trim_unicode(*s.user_api_key) : std::string();
    if (key.empty())
        key = TRY(service_key("pixabay.api_key", "Pixabay API Key"));
    // No credential header, as the key is already part of the URL.
    return search(pixabay_search_url(s, key), {}, {});
}

Result<json> unsplash_track_download(std::string const& download_location)
{
    std::string const origin = unsplash_origin(); // the parsed views point into these strings
    auto expected = boost::urls::parse_uri(origin);
    auto location = boost::urls::parse_uri(download_location);
    // The host must equal the configured one apart from case; a longer name that merely begins
    // with it is refused. If either text fails to parse, the views are never touched.
    bool const allowed = expected && location && to_lower_ascii(location->scheme()) == "https"
        && !location->encoded_host().empty()
        && iequals(location->encoded_host(), expected->encoded_host());
    if (!allowed)
        return fail("Unsplash 下载统计地址无效：必须是 Unsplash API 的 https 地址");
    std::string const key = TRY(service_key("unsplash.access_key", "Unsplash Access Key"));

    HttpRequest request;
    request.url = prepare_request_url(download_location);
    request.headers = { { "Accept-Version", "v1" } };
    request.credential_headers = { { "Authorization", "Client-ID " + key } };
    request.timeout_ms = stock_timeout_ms;
    // Only the status matters; the body is never read.
    HttpExchange exchange = http_exchange(request, [](HttpResponse const&) { return false; });
    if (!exchange.sent())
        return fail("网络请求失败: " + exchange.description);
    long const status = exchange.response.status;
    if (status < 200 || status > 299)
        return fail("Unsplash 下载统计失败，状态码: " + status_text(status));
    // Success has no value of its own to return, so the caller gets null.
    return json(nullptr);
}

} // namespace caldora
