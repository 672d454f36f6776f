#include "common/unicode_text.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace caldora::unicode {

bool is_unicode_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

char32_t next_code_point(std::string_view text, std::size_t& pos)
{
    auto const b0 = static_cast<unsigned char>(text[pos]);
    auto byte_at = [&](std::size_t i) -> int {
        if (pos + i >= text.size())
            return -1;
        auto b = static_cast<unsigned char>(text[pos + i]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int len = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
    if (b0 >= 0xF5)
        len = 0;
    char32_t cp = len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int i = 1; i < len; ++i) {
        int const cont = byte_at(static_cast<std::size_t>(i));
        if (cont < 0) {
            len = 0;
            break;
        }
        cp = (cp << 6) | static_cast<char32_t>(cont);
    }
    if (len == 0) {
        ++pos;
        return b0;
    }
    pos += static_cast<std::size_t>(len);
    return cp;
}

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

namespace {

// Decodes the character at pos; true when it is white space. A byte that starts no valid
// sequence is never white space, even when its value names a space character (0x85, 0xA0).
bool space_at(std::string_view text, std::size_t& pos)
{
    std::size_t const start = pos;
    char32_t const c = next_code_point(text, pos);
    if (c >= 0x80 && pos - start == 1)
        return false;
    return is_unicode_space(c);
}

} // namespace

std::string_view trim_unicode_view(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!space_at(text, next))
            break;
        begin = next;
    }
    std::size_t end = begin;
    std::size_t pos = begin;
    while (pos < text.size()) {
        if (!space_at(text, pos))
            end = pos;
    }
    return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_unicode_view(text).empty(); }

std::string trim_unicode(std::string_view text) { return std::string(trim_unicode_view(text)); }

namespace {

locale_t utf8_locale()
{
    static locale_t const loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return loc;
}

} // namespace

std::string unicode_upper(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t const c = next_code_point(text, pos);
        if (c == 0xDF) { // ß has no single upper-case letter
            out += "SS";
            continue;
        }
        append_utf8(out, static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8_locale())));
    }
    return out;
}

std::string unicode_lower(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t const c = next_code_point(text, pos);
        if (c == 0x130) { // İ lower-cases to i with a combining dot above
            out += "i\xCC\x87";
            continue;
        }
        append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8_locale())));
    }
    return out;
}

std::string collapse_unicode_spaces(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool pending_space = false;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t const start = pos;
        if (space_at(text, pos)) {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) {
            out.push_back(' ');
            pending_space = false;
        }
        out.append(text.substr(start, pos - start));
    }
    return out;
}

std::size_t find_ascii_ci(std::string_view text, std::string_view needle, std::size_t from)
{
    if (needle.empty())
        return from <= text.size() ? from : std::string_view::npos;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        std::size_t j = 0;
        while (j < needle.size() && lower(text[i + j]) == lower(needle[j]))
            ++j;
        if (j == needle.size())
            return i;
    }
    return std::string_view::npos;
}

} // namespace caldora::unicode
