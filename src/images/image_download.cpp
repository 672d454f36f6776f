/*
 * Fetches one image over http or https and turns its body into a JSON array of byte values. The
 * address is prepared and its scheme checked first; then one exchange runs with a callback that
 * sees the response head and can stop the body from being read. Afterwards the outcomes are tested
 * in a fixed order: not sent, bad status, announced size, failed read, actual size.
 */
#include "images/image_download.hpp"

#include "common/http_client.hpp"
#include "common/http_exchange.hpp"
#include "common/request_url.hpp"
#include "common/unicode_text.hpp"
#include "common/text.hpp"

#include <charconv>

namespace caldora {

using unicode::trim_unicode;

namespace {

constexpr long download_timeout_ms = 120'000;

constexpr char browser_user_agent[] = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 "
                                      "(KHTML, like Gecko) Chrome/123.0.0.0 Safari/537.36";
constexpr char image_accept[] = "image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8";

std::string too_large() { return "图片超过 " + std::to_string(max_image_bytes / (1024 * 1024)) + " MiB 上限"; }

// The scheme of a URL text, lower-cased; empty when it has none.
std::string scheme_of(std::string const& url)
{
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0)
        return {};
    for (std::size_t i = 0; i < colon; ++i) {
        char c = url[i];
        bool ok = std::isalpha(static_cast<unsigned char>(c)) || (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
        if (!ok)
            return {};
    }
    return to_lower_ascii(url.substr(0, colon));
}

} // namespace

Result<json> http_get_image_bytes(std::string const& url)
{
    std::string const target = prepare_request_url(url);
    std::string const scheme = scheme_of(target);
    // Only web addresses: the client could otherwise read local files or speak other protocols.
    if (scheme.empty())
        return fail("请求图片失败: relative URL without a base");
    if (scheme != "http" && scheme != "https")
        return fail("请求图片失败: URL scheme is not allowed: " + scheme);

    HttpRequest request;
    request.url = target;
    request.user_agent = browser_user_agent;
    request.headers = { { "Accept", image_accept } };
    request.timeout_ms = download_timeout_ms;
    request.max_body_bytes = max_image_bytes;

    // The callback returns false both for a bad status and for an oversized image; this flag lets
    // the code after the exchange tell them apart.
    bool announced_too_large = false;
    HttpExchange exchange = http_exchange(request, [&](HttpResponse const& head) {
        if (!head.success())
            return false; // the status decides; an error page is not worth reading
        std::string const length = head.header("Content-Length");
        std::uint64_t declared = 0;
        // The whole value must be a number: an empty one, "12abc" or one beyond 64 bits leaves the
        // flag unset, and the size limits on the body itself still apply.
        auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), declared);
        if (ec == std::errc() && end == length.data() + length.size() && declared > max_image_bytes) {
            announced_too_large = true;
            return false;
        }
        return true;
    });

    if (!exchange.sent())
        return fail("请求图片失败: " + exchange.description);
    // Tested before the read outcome, so an error page whose body was skipped is reported by its
    // status.
    long const status = exchange.response.status;
    if (status < 200 || status > 299)
        return fail("下载图片失败，状态码: " + status_text(status));
    if (announced_too_large)
        return fail("读取图片字节失败: " + too_large());
    if (exchange.outcome == HttpExchange::Outcome::ReadFailed)
        return fail("读取图片字节失败: " + exchange.description);
    if (exchange.response.body.size() > max_image_bytes)
        return fail("读取图片字节失败: " + too_large());

    json bytes = json::array();
    bytes.get_ref<json::array_t&>().reserve(exchange.response.body.size());
    // Going through unsigned char keeps byte 0xff as 255; a signed char would give a negative
    // number.
    for (unsigned char c : exchange.response.body)
        bytes.push_back(static_cast<unsigned>(c));
    return bytes;
}

} // namespace caldora
