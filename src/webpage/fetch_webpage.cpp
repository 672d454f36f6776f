/*
 * Fetches one public web page and turns the answer into a JSON object with readable content.
 * fetch_webpage checks the address, webpage_send_public_request walks the redirects and gathers a
 * bounded number of raw bytes, then the bytes are decoded to UTF-8, classed as JSON, HTML or text,
 * rendered and cut to a character budget. The two limits act at different stages, bytes before
 * decoding and characters after rendering, and each reports through its own flag. Failures travel
 * back as results carrying a message.
 */
#include "webpage/fetch_webpage.hpp"

#include "common/runtime.hpp"
#include "common/text.hpp"
#include "webpage/page_charset.hpp"
#include "webpage/html_markdown.hpp"
#include "common/json.hpp"
#include "common/unicode_words.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace caldora {
namespace {

constexpr char kUserAgent[] = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
                              "Chrome/120.0.0.0 Safari/537.36 CaldoraAgent/1.0";
constexpr int kMaxRedirects = 5;

// Tab and 0x20 to 0x7E pass, so one UTF-8 byte of 0x80 or above rejects the whole value; an empty
// value passes.
bool visible_ascii(std::string_view value)
{
    return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// Brings a host to one form for comparing: "[::1]" gives "::1" and "Site.Test." gives "site.test".
std::string strip_brackets(std::string_view host)
{
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    while (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    return to_lower_ascii(host);
}

} // namespace

std::pair<std::string, bool> webpage_truncate_chars(std::string_view text, std::size_t max_chars)
{
    // The kept part is a prefix of text, so being shorter in bytes is enough to tell that
    // characters were dropped.
    std::string_view const kept = utf8_prefix_chars(text, max_chars);
    return { std::string(kept), kept.size() < text.size() };
}

Result<PublicResponse> webpage_send_public_request(Url const& url, HostResolver const& resolve, std::size_t limit)
{
    Url current = url;
    // Hop 0 is the original request, so five redirects mean up to six requests.
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        // This must run again on each hop, because a public page may redirect to a private host.
        auto const pinned = TRY(webpage_validate_public_url(current, resolve));

        HttpRequest request;
        request.method = "GET";
        request.url = current.serialize();
        request.headers = { { "Accept", "text/html,application/xhtml+xml,application/json,text/plain;q=0.9,*/*;q=0.8" },
            { "Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8" } };
        request.user_agent = kUserAgent;
        // The client must not follow redirects itself, or the later hosts would skip the check
        // above.
        request.follow_redirects = false;
        request.max_redirects = 0;
        request.timeout_ms = static_cast<long>(scaled(std::chrono::milliseconds(20000)).count());
        request.connect_timeout_ms = request.timeout_ms;
        // The connection goes only to the addresses the guard has just checked, so a name that
        // answers differently the second time cannot lead into the local network.
        std::string const checked_host = strip_brackets(current.host);
        // The captures are copies, so the callback depends on no local of this loop. Both names
        // are normalised before comparing, as the client may spell the host differently from the
        // URL.
        request.pin_host = [pinned, checked_host, resolve](std::string const& host, int port) -> Result<std::vector<std::string>> {
            if (strip_brackets(host) == checked_host)
                return pinned;
            // A host other than the checked one gets no pinned addresses; it is put through the
            // guard as a URL of its own.
            Url other;
            other.scheme = "http";
            other.host_kind = UrlHostKind::Domain;
            other.host = host;
            other.port = static_cast<std::uint16_t>(port);
            return webpage_validate_public_url(other, resolve);
        };

        PublicResponse result;
        bool head_seen = false;
        bool stopped_by_us = false;
        auto sent = http_stream(
            request,
            [&](HttpResponse const& head) {
                head_seen = true;
                result.head = head;
                if (head.status < 200 || head.status > 299) {
                    stopped_by_us = true; // redirects and failures are dropped unread
                    return false;
                }
                return true;
            },
            [&](std::string_view chunk) {
                // A body of exactly limit bytes stays unmarked; the flag is set once a further
                // chunk arrives or a chunk exceeds the room left.
                if (result.body.size() >= limit) {
                    result.truncated = true;
                    stopped_by_us = true;
                    return false;
                }
                std::size_t const room = limit - result.body.size();
                if (chunk.size() > room) {
                    result.body.append(chunk.substr(0, room));
                    result.truncated = true;
                    stopped_by_us = true;
                    return false;
                }
                result.body.append(chunk);
                return true;
            });
        // Returning false from a callback makes the client report Aborted, which is expected when
        // we stopped the transfer. Other errors count as failures before the head or during a 2xx
        // body; after another status the head is enough to go on.
        if (!sent.ok() && !(stopped_by_us && sent.error().kind == HttpErrorKind::Aborted)) {
            if (!head_seen)
                return fail("读取网页失败: " + sent.error().description);
            if (result.head.status >= 200 && result.head.status <= 299)
                return fail("读取网页响应失败: " + sent.error().description);
        }
        // Covers a successful transfer that never called the head callback.
        if (sent.ok() && !head_seen) {
            result.head = sent.value();
            head_seen = true;
        }

        long const status = result.head.status;
        if (status < 300 || status > 399) {
            result.url = std::move(current);
            return result;
        }
        // Tested before Location is read, so a sixth redirect reports the limit whatever its
        // target.
        if (hop == kMaxRedirects)
            return fail("读取网页失败: 重定向超过 " + std::to_string(kMaxRedirects) + " 次");
        std::string location;
        bool found = false;
        for (auto const& [name, value] : result.head.headers) {
            if (iequals(name, "Location")) {
                location = value;
                found = true;
                break;
            }
        }
        if (!found || !visible_ascii(location))
            return fail("读取网页失败: 重定向缺少 Location");
        auto next = parse_url(location, &current);
        if (!next.ok())
            return fail("读取网页失败: 无效重定向地址 " + next.error());
        current = std::move(next.value());
    }
    return fail("读取网页失败: 重定向超过 " + std::to_string(kMaxRedirects) + " 次");
}

Result<json> fetch_webpage(std::string_view url_argument, std::optional<std::uint64_t> max_chars, HostResolver const& resolve)
{
    std::string const url_text(trim_unicode(url_argument));
    if (url_text.empty())
        return fail("URL 不能为空");
    auto parsed = parse_url(url_text);
    if (!parsed.ok())
        return fail("无效 URL: " + parsed.error());
    // Only the verdict is used here; the addresses to pin come from the check made again for each
    // hop.
    TRY(webpage_validate_public_url(parsed.value(), resolve));

    auto response = TRY(webpage_send_public_request(parsed.value(), resolve, kWebpageBodyCap));

    std::string content_type;
    for (auto const& [name, value] : response.head.headers) {
        if (iequals(name, "Content-Type")) {
            // A value with other bytes counts as absent, leaving charset and format to be judged
            // from the body.
            content_type = visible_ascii(value) ? value : std::string();
            break;
        }
    }
    long const status = response.head.status;
    if (status < 200 || status > 299)
        return fail("读取网页失败: HTTP " + status_text(status));

    auto decoded = webpage_decode_response_bytes(response.body, content_type);
    std::string const final_url = response.url.serialize();
    std::string const lowered_type = to_lower_ascii(content_type);
    bool const is_html = lowered_type.find("html") != std::string::npos || find_ci(decoded.text, "<html") != std::string::npos;
    std::string_view const leading = trim_unicode_start(decoded.text);
    // JSON is also recognised by its first character and wins over HTML below, so a text/html body
    // starting with "{" is rendered as JSON but still gets a title.
    bool const is_json = lowered_type.find("json") != std::string::npos
        || (!leading.empty() && (leading.front() == '{' || leading.front() == '['));

    json title = nullptr;
    if (is_html)
        if (auto found = webpage_extract_title(decoded.text))
            title = *found;

    std::string content;
    std::string format;
    if (is_json) {
        format = "json";
        std::string_view const trimmed = trim_unicode(decoded.text);
        // Starts as discarded so that text nested too deeply, which is never parsed, takes the
        // same path as malformed text: plain cleanup, with the format still "json".
        nlohmann::json value = nlohmann::json::value_t::discarded;
        if (json_depth_within(trimmed))
            value = nlohmann::json::parse(trimmed.begin(), trimmed.end(), nullptr, false);
        // The replace handler keeps dump from throwing on invalid UTF-8.
        if (!value.is_discarded())
            content = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        else
            content = webpage_cleanup_text(decoded.text);
    } else if (is_html) {
        format = "markdown";
        content = webpage_html_to_markdown(decoded.text, final_url);
    } else {
        format = "text";
        content = webpage_cleanup_text(decoded.text);
    }

    // A request for 0 gives 1000, 100000 gives 40000, and no value gives 12000.
    std::uint64_t const budget = max_chars ? std::clamp<std::uint64_t>(*max_chars, 1000, 40000) : 12000;
    auto [kept, cut] = webpage_truncate_chars(content, budget);

    json answer = json::object();
    // Counts the raw body bytes, before decoding to UTF-8.
    answer["bytesRead"] = response.body.size();
    answer["charset"] = decoded.charset;
    answer["content"] = std::move(kept);
    answer["contentType"] = content_type;
    answer["finalUrl"] = final_url;
    answer["format"] = format;
    answer["status"] = status;
    answer["title"] = std::move(title);
    answer["truncated"] = response.truncated || cut;
    answer["truncatedByBytes"] = response.truncated;
    answer["truncatedByChars"] = cut;
    answer["url"] = url_text;
    return answer;
}

} // namespace caldora
