#include "git/white_space.hpp"

#include <cstdint>

namespace caldora {

bool is_white_space(char32_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

namespace {

// Decodes the character that starts at pos; length 0 when the bytes there are not a valid one.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& length)
{
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t const lead = byte(pos);
    length = 0;
    std::size_t need = 0;
    char32_t c = 0;
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    if ((lead & 0xE0) == 0xC0) { need = 1; c = lead & 0x1F; }
    else if ((lead & 0xF0) == 0xE0) { need = 2; c = lead & 0x0F; }
    else if ((lead & 0xF8) == 0xF0) { need = 3; c = lead & 0x07; }
    else return 0;
    if (pos + need >= text.size())
        return 0;
    for (std::size_t i = 1; i <= need; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (byte(pos + i) & 0x3F);
    }
    static constexpr char32_t smallest[] = { 0, 0x80, 0x800, 0x10000 };
    if (c < smallest[need]) // overlong forms are not characters
        return 0;
    length = need + 1;
    return c;
}

// Start of the character that ends at end (exclusive); end itself when none is valid there.
std::size_t start_of_last(std::string_view text, std::size_t end)
{
    std::size_t start = end;
    for (std::size_t back = 1; back <= 4 && back <= end; ++back) {
        std::size_t const pos = end - back;
        if ((static_cast<std::uint8_t>(text[pos]) & 0xC0) != 0x80) {
            start = pos;
            break;
        }
    }
    return start;
}

} // namespace

std::string_view trim_start_white_space(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = 0;
        char32_t const c = decode_at(text, pos, length);
        if (length == 0 || !is_white_space(c))
            break;
        pos += length;
    }
    return text.substr(pos);
}

std::string_view trim_end_white_space(std::string_view text)
{
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t const start = start_of_last(text, end);
        if (start == end)
            break;
        std::size_t length = 0;
        char32_t const c = decode_at(text, start, length);
        if (length == 0 || start + length != end || !is_white_space(c))
            break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text)
{
    return trim_end_white_space(trim_start_white_space(text));
}

std::vector<std::string_view> split_white_space(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    std::size_t word_start = std::string_view::npos;
    while (pos < text.size()) {
        std::size_t length = 0;
        char32_t const c = decode_at(text, pos, length);
        bool const blank = length != 0 && is_white_space(c);
        if (blank && word_start != std::string_view::npos) {
            words.push_back(text.substr(word_start, pos - word_start));
            word_start = std::string_view::npos;
        } else if (!blank && word_start == std::string_view::npos) {
            word_start = pos;
        }
        pos += length == 0 ? 1 : length;
    }
    if (word_start != std::string_view::npos)
        words.push_back(text.substr(word_start));
    return words;
}

std::string_view first_line(std::string_view text)
{
    auto const feed = text.find('\n');
    if (feed == std::string_view::npos)
        return text;
    auto line = text.substr(0, feed);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

} // namespace caldora
