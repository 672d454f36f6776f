/*
 * Decodes base64 in two stages: whole quads that may hold data symbols only, then a tail of up to
 * four characters where padding is allowed. Both stages look bytes up in a table built at compile
 * time. The tail is checked for symbols, length, padding and leftover bits in that order, which
 * decides the error a caller sees when several apply. Output is returned only after the checks
 * have passed.
 */
#include "workspace/strict_base64.hpp"

#include <array>
#include <cstdint>

namespace caldora::inline ws {

namespace {

// Symbol values run from 0 to 63, so 0xFF cannot be mistaken for one.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table()
{
    std::array<std::uint8_t, 256> table {};
    for (auto& v : table)
        v = kInvalid;
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::uint8_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = i;
    return table;
}

constexpr auto kTable = make_table();

Error invalid_symbol(std::size_t offset, unsigned char byte)
{
    return Error { "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + "." };
}

} // namespace

Result<std::string> decode_base64_strict(std::string_view text)
{
    // Unsigned, so bytes above 0x7F index the table at 128 to 255 instead of at a negative offset.
    auto const bytes = reinterpret_cast<unsigned char const*>(text.data());
    std::size_t const n = text.size();
    std::size_t const rem = n % 4;
    // A stray trailing character (a newline, say) is named rather than reported as a bad length.
    if (rem == 1 && bytes[n - 1] != '=' && kTable[bytes[n - 1]] == kInvalid)
        return invalid_symbol(n - 1, bytes[n - 1]);

    // Every quad but the last holds data symbols only; the last may carry padding.
    std::size_t body = n - rem;
    // The last full quad is held back for the tail: length 8 gives a body of 4, while length 6
    // already leaves two characters over.
    if (rem == 0)
        body = body >= 4 ? body - 4 : 0;
    std::string out;
    out.reserve(n / 4 * 3 + 3);
    for (std::size_t i = 0; i < body; i += 4) {
        std::uint32_t quad = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            auto const v = kTable[bytes[i + k]];
            if (v == kInvalid)
                return invalid_symbol(i + k, bytes[i + k]);
            // Four 6-bit values make 24 bits: "TWFu" is 19, 22, 5, 46, which gives the bytes of
            // "Man".
            quad = (quad << 6) | v;
        }
        out.push_back(static_cast<char>((quad >> 16) & 0xFF));
        out.push_back(static_cast<char>((quad >> 8) & 0xFF));
        out.push_back(static_cast<char>(quad & 0xFF));
    }

    std::uint8_t morsels[4] = { 0, 0, 0, 0 };
    std::size_t count = 0;
    std::size_t padding = 0;
    std::size_t first_padding = 0;
    unsigned char last_symbol = 0;
    for (std::size_t k = 0; body + k < n; ++k) {
        unsigned char const b = bytes[body + k];
        if (b == '=') {
            // One byte needs two symbols, so "=" in the first two places is itself the bad symbol.
            if (k < 2)
                return invalid_symbol(body + k, b);
            if (padding == 0)
                first_padding = k;
            ++padding;
            continue;
        }
        // Data after padding blames the first "=": "ab=c" reports symbol 61 at offset 2.
        if (padding > 0)
            return invalid_symbol(body + first_padding, '=');
        last_symbol = b;
        auto const v = kTable[b];
        if (v == kInvalid)
            return invalid_symbol(body + k, b);
        morsels[count++] = v;
    }
    // A single leftover symbol carries only 6 bits, less than a byte: "abcde" reports length 5.
    if (n > 0 && count < 2)
        return Error { "Invalid input length: " + std::to_string(body + count) };
    // Catches missing padding, such as "TQ" without its "==".
    if ((padding + count) % 4 != 0)
        return Error { "Invalid padding" };

    std::size_t const tail_bytes = count * 6 / 8;
    std::uint32_t const value = (std::uint32_t(morsels[0]) << 26) | (std::uint32_t(morsels[1]) << 20)
        | (std::uint32_t(morsels[2]) << 14) | (std::uint32_t(morsels[3]) << 8);
    // Covers the bits below the decoded bytes, which must be zero. "TQ==" decodes to "M"; "TR=="
    // sets one of those bits and is refused, naming symbol 82 at offset 1.
    std::uint32_t const mask = tail_bytes == 0 ? ~0u : (~0u >> (tail_bytes * 8));
    if (count > 0 && (value & mask) != 0)
        return Error { "Invalid last symbol " + std::to_string(last_symbol) + ", offset "
            + std::to_string(body + count - 1) + "." };
    for (std::size_t i = 0; i < tail_bytes; ++i)
        out.push_back(static_cast<char>((value >> (24 - 8 * i)) & 0xFF));
    return out;
}

} // namespace caldora::ws
