/*
 * Trims Unicode blanks from both ends of UTF-8 text by decoding one character at a time, forwards
 * from the start and then backwards from the end. Bytes that do not decode count as content:
 * trimming stops there and they are kept.
 */
#include "workspace/white_space.hpp"

#include <cstddef>
#include <optional>

namespace caldora::inline ws {

bool is_unicode_white_space(char32_t c)
{
    // The range ends at U+200A, so the zero-width space U+200B is not trimmed.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

namespace {

// Decodes the character starting at text[i]; nullopt for an invalid sequence.
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view text, std::size_t i)
{
    auto const b0 = static_cast<unsigned char>(text[i]);
    // The lead byte's top bits give the length: 0xE3 starts three bytes. A continuation byte in
    // this place gives 0 and is invalid.
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > text.size())
        return std::nullopt;
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        auto const b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80)
            return std::nullopt;
        // Each further byte adds six bits: E3 80 80 becomes 0x3000.
        c = (c << 6) | (b & 0x3F);
    }
    return std::make_pair(c, len);
}

} // namespace

std::string trim_white_space(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto ch = decode_at(text, begin);
        if (!ch || !is_unicode_white_space(ch->first))
            break;
        begin += ch->second;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Find the start of the last character.
        std::size_t start = end - 1;
        // Steps back over at most three continuation bytes, the most a four-byte character has,
        // and never past begin.
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4)
            --start;
        auto ch = decode_at(text, start);
        // The character must end exactly at end; otherwise stray bytes after a blank would be cut
        // off with it.
        if (!ch || start + ch->second != end || !is_unicode_white_space(ch->first))
            break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

} // namespace caldora::ws
