/*
 * Trims Unicode white space from both ends of UTF-8 text. trim_unicode steps through it with
 * decode_utf8 and lets is_unicode_space judge each scalar. Bytes that do not decode become U+FFFD,
 * which is no space, so they are kept.
 */
#include "wechat/url_text.hpp"

#include <cstdint>

namespace caldora::wechat {

namespace {

// Decodes one UTF-8 scalar at text[i]; returns its byte length (1 for an invalid byte).
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& out)
{
    auto b0 = static_cast<unsigned char>(text[i]);
    // 0xE3 >> 4 is 0xE, giving 3 bytes; a stray continuation byte such as 0x80 gives 0.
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
        // E3 80 80 runs 0x3, 0xC0, 0x3000, the ideographic space.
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
    // end moves only past non-spaces: " a b " ends with begin 1 and end 4, keeping the inner
    // space. Blank text leaves both equal, giving an empty string.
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

} // namespace caldora::wechat
