#include "common/unicode_words.hpp"

#include "common/unicode_text.hpp"

namespace caldora::words {

char32_t utf8_decode_at(std::string_view text, std::size_t pos, std::size_t& len)
{
    auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char const b0 = byte(pos);
    len = 1;
    if (b0 < 0x80)
        return b0;
    std::size_t need = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0xFFFD;
    }
    if (pos + need >= text.size())
        return 0xFFFD;
    for (std::size_t i = 1; i <= need; ++i) {
        unsigned char const b = byte(pos + i);
        if ((b & 0xC0) != 0x80)
            return 0xFFFD;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0xFFFD;
    len = need + 1;
    return cp;
}

void utf8_append(std::string& out, char32_t cp) { unicode::append_utf8(out, cp); }

bool is_unicode_space(char32_t cp) { return unicode::is_unicode_space(cp); }

std::string_view trim_unicode_start(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t len = 0;
        if (!is_unicode_space(utf8_decode_at(text, pos, len)))
            break;
        pos += len;
    }
    return text.substr(pos);
}

std::string_view trim_unicode_end(std::string_view text)
{
    // Walk forward, remembering where the last non-space character ended.
    std::size_t pos = 0;
    std::size_t end = 0;
    while (pos < text.size()) {
        std::size_t len = 0;
        bool const space = is_unicode_space(utf8_decode_at(text, pos, len));
        pos += len;
        if (!space)
            end = pos;
    }
    return text.substr(0, end);
}

std::string_view trim_unicode(std::string_view text) { return unicode::trim_unicode_view(text); }

std::vector<std::string_view> split_unicode_words(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    std::size_t start = std::string_view::npos;
    while (pos < text.size()) {
        std::size_t len = 0;
        bool const space = is_unicode_space(utf8_decode_at(text, pos, len));
        if (space && start != std::string_view::npos) {
            words.push_back(text.substr(start, pos - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = pos;
        }
        pos += len;
    }
    if (start != std::string_view::npos)
        words.push_back(text.substr(start));
    return words;
}

std::string join_words(std::string_view text)
{
    std::string out;
    for (auto word : split_unicode_words(text)) {
        if (!out.empty())
            out += ' ';
        out.append(word);
    }
    return out;
}

std::size_t find_ci(std::string_view haystack, std::string_view needle, std::size_t from)
{
    return unicode::find_ascii_ci(haystack, needle, from);
}

bool ends_with_ci(std::string_view text, std::string_view suffix)
{
    if (suffix.size() > text.size())
        return false;
    return find_ci(text.substr(text.size() - suffix.size()), suffix) == 0;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to)
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        std::size_t const hit = text.find(from, pos);
        if (hit == std::string_view::npos)
            break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

} // namespace caldora::words
