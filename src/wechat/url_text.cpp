#include "wechat/url_text.hpp"

#include "common/http_client.hpp"

#include <cstdint>

namespace caldora::wechat {

namespace {

bool needs_escape(unsigned char c, bool in_query)
{
    if (c <= 0x20 || c == 0x7F || c >= 0x80)
        return true;
    if (c == '"' || c == '<' || c == '>')
        return true;
    if (in_query)
        return c == '\'';
    return c == '`' || c == '{' || c == '}';
}

// Decodes one UTF-8 scalar at text[i]; returns its byte length (1 for an invalid byte).
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& out)
{
    auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > text.size()) {
        out = 0xFFFD;
        return 1;
    }
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(text[i + k]);
        if ((b >> 6) != 0x2) {
            out = 0xFFFD;
            return 1;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    out = cp;
    return len;
}

bool is_unicode_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

} // namespace

std::string prepare_request_url(std::string_view url)
{
    while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20)
        url.remove_prefix(1);
    while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20)
        url.remove_suffix(1);

    std::string cleaned;
    cleaned.reserve(url.size());
    for (char c : url)
        if (c != '\t' && c != '\n' && c != '\r')
            cleaned.push_back(c);
    if (auto hash = cleaned.find('#'); hash != std::string::npos)
        cleaned.resize(hash);

    // The scheme and host are left alone; escaping starts where the path begins.
    std::size_t start = 0;
    if (auto sep = cleaned.find("://"); sep != std::string::npos) {
        start = cleaned.find_first_of("/?", sep + 3);
        if (start == std::string::npos)
            return cleaned;
    }

    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = cleaned.substr(0, start);
    bool in_query = false;
    for (std::size_t i = start; i < cleaned.size(); ++i) {
        auto c = static_cast<unsigned char>(cleaned[i]);
        if (c == '?')
            in_query = true;
        if (needs_escape(c, in_query)) {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string trim_unicode(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t cp;
        std::size_t len = decode_utf8(text, begin, cp);
        if (!is_unicode_space(cp))
            break;
        begin += len;
    }
    std::size_t end = begin;
    std::size_t i = begin;
    while (i < text.size()) {
        char32_t cp;
        std::size_t len = decode_utf8(text, i, cp);
        i += len;
        if (!is_unicode_space(cp))
            end = i;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string status_text(long status)
{
    auto reason = standard_reason(status);
    return std::to_string(status) + " " + (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

} // namespace caldora::wechat
