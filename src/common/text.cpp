/*
 * Provides string helpers: cutting and checking UTF-8, ASCII comparison and splitting, base64, hex
 * and SHA-256, and the masking of secrets. Counting, validating and sanitizing rest on
 * sequence_length, which decides what one character is, while utf8_prefix_bytes and
 * utf8_complete_prefix look at byte patterns alone. mask_secrets replaces the values it is given,
 * then passes the text through mask_key_shapes and mask_url_passwords. No state is kept between
 * calls, and returned string_views point into the caller's text, which must outlive them.
 */
#include "common/text.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>

namespace caldora {

namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0 when invalid or incomplete.
std::size_t sequence_length(std::string_view text, std::size_t i)
{
    auto const c = static_cast<unsigned char>(text[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80)
        return 1;
    // The top bits of the lead byte give the length and the low bits begin the code point: 0xE5 is
    // 1110 0101, so three bytes, starting from 5.
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // Catches a character cut off by the end of the text and keeps the reads of text[i + k] below
    // in bounds.
    if (i + len > text.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        auto const cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xC0) != 0x80)
            return 0;
        // Six bits come from each continuation byte: E5 9B BE goes from 5 to 0x15B to 0x56FE.
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses a code point written in more bytes than it needs, such as C0 80 for 0, and values
    // above the Unicode limit.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    // Surrogates are halves of UTF-16 pairs and not valid in UTF-8.
    if (cp >= 0xD800 && cp <= 0xDFFF)
        return 0;
    return len;
}

// A fixed set that, unlike std::isspace, does not depend on the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

} // namespace

std::string_view utf8_prefix_bytes(std::string_view text, std::size_t max_bytes)
{
    if (text.size() <= max_bytes)
        return text;
    // text[end] is the first byte left out, and it exists because the text is longer than
    // max_bytes. Cutting E5 9B BE at 2 steps back to 0.
    std::size_t end = max_bytes;
    // Step back over continuation bytes so a character is never split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::string_view utf8_prefix_chars(std::string_view text, std::size_t max_chars)
{
    std::size_t i = 0, count = 0;
    while (i < text.size() && count < max_chars) {
        auto len = sequence_length(text, i);
        // An invalid byte counts as one character, as it does in utf8_char_count, so the loop
        // moves on whatever the input.
        i += len ? len : 1;
        ++count;
    }
    return text.substr(0, i);
}

std::size_t utf8_char_count(std::string_view text)
{
    std::size_t i = 0, count = 0;
    while (i < text.size()) {
        auto len = sequence_length(text, i);
        i += len ? len : 1;
        ++count;
    }
    return count;
}

bool utf8_valid(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        auto len = sequence_length(text, i);
        if (!len)
            return false;
        i += len;
    }
    return true;
}

std::string utf8_sanitize(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto len = sequence_length(text, i);
        if (len) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            // U+FFFD stands in for each bad byte, not for each broken character: a lone E5 9B
            // becomes two of them.
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

// Returns the length of the text without an unfinished character at its end. The bytes before that
// are not validated.
std::size_t utf8_complete_prefix(std::string_view text)
{
    // Only the last three bytes can belong to an unfinished character.
    std::size_t const n = text.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        auto const c = static_cast<unsigned char>(text[n - back]);
        if ((c & 0xC0) == 0x80)
            continue; // continuation byte: keep looking for the lead byte
        // For text ending in E5 9B the lead byte is found at back = 2 and needs 3, so the result
        // is n - 2. A byte that cannot lead counts as 1 and stays in.
        std::size_t need = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        return need > back ? n - back : n;
    }
    // Reached for empty text, or when the bytes looked at are all continuation bytes; nothing is
    // held back then.
    return n;
}

std::string quote_prefix(std::string_view text, std::size_t max_chars)
{
    auto const head = utf8_prefix_chars(text, max_chars);
    // Equal sizes mean nothing was cut. Otherwise the ellipsis comes on top, so the result can
    // have max_chars + 1 characters.
    if (head.size() == text.size())
        return std::string(text);
    return std::string(head) + "…";
}

std::string trim(std::string_view text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && is_space(text[b]))
        ++b;
    while (e > b && is_space(text[e - 1]))
        --e;
    return std::string(text.substr(b, e - b));
}

std::string to_lower_ascii(std::string_view text)
{
    std::string out(text);
    // Touches A to Z alone, so the bytes of UTF-8 characters pass unchanged.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
    return out;
}

bool iequals(std::string_view a, std::string_view b)
{
    // Comparing the sizes first spares two lowered copies when the lengths differ.
    return a.size() == b.size() && to_lower_ascii(a) == to_lower_ascii(b);
}

bool starts_with_ci(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

std::vector<std::string> split(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto pos = text.find(separator, start);
        // Empty parts are kept: a::b gives a, an empty string and b, and an empty text gives one
        // empty part.
        parts.emplace_back(text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos)
            break;
        start = pos + 1;
    }
    return parts;
}

std::string base64_encode(std::string_view bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts keep a negative char from spreading its sign bits over the other bytes. Man
        // becomes 0x4D616E, which is written as TWFu.
        std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One byte left over fills two characters, with zero bits at the end: M gives TQ==.
    if (i + 1 == bytes.size()) {
        std::uint32_t v = std::uint8_t(bytes[i]) << 16;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        // Two bytes left over fill three characters: Ma gives TWE=.
        std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Padding may be absent, but white space and the URL-safe characters - and _ give nullopt.
std::optional<std::string> base64_decode(std::string_view text)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    // A single character beyond whole groups carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = value(c);
        if (v < 0)
            return std::nullopt;
        // Only the low bits of acc are read, so older ones may shift out at the top. For TQ, the
        // values 19 and 16 make 12 bits: 0x4D is written and the last four bits are dropped.
        acc = (acc << 6) | std::uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xFF);
        }
    }
    return out;
}

std::string hex_encode(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // As unsigned char, c >> 4 stays between 0 and 15 and is a valid index.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string sha256_hex(std::string_view bytes)
{
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest {};
    SHA256(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(), digest.data());
    return hex_encode(std::string_view(reinterpret_cast<char const*>(digest.data()), digest.size()));
}

namespace {

// The shortest value mask_secrets replaces; a shorter one could match ordinary words throughout
// the text.
constexpr std::size_t kMinSecretBytes = 6;
constexpr std::string_view kMask = "\xE2\x80\xA6****"; // "…****"

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The shown form of a secret: a short scheme prefix ("sk-") kept.
std::string masked_form(std::string_view secret)
{
    // Stopping at 5 is enough to tell a prefix of two to four letters from a longer word:
    // sk-abc123 keeps sk-, while token-1 keeps nothing.
    std::size_t letters = 0;
    while (letters < secret.size() && letters < 5 && ((secret[letters] >= 'a' && secret[letters] <= 'z') || (secret[letters] >= 'A' && secret[letters] <= 'Z')))
        ++letters;
    bool const prefixed = letters >= 2 && letters <= 4 && letters < secret.size() && (secret[letters] == '-' || secret[letters] == '_');
    return std::string(prefixed ? secret.substr(0, letters + 1) : std::string_view()) + std::string(kMask);
}

// Length of the key characters at pos: letters, digits, "_", "-", "*" and "…".
std::size_t key_run(std::string_view text, std::size_t pos)
{
    std::size_t end = pos;
    while (end < text.size()) {
        char const c = text[end];
        if (ascii_alnum(c) || c == '_' || c == '-' || c == '*') {
            ++end;
        } else if (text.substr(end, 3) == "\xE2\x80\xA6") {
            // The ellipsis takes three bytes in UTF-8, so the returned length is in bytes, not
            // characters.
            end += 3;
        } else {
            break;
        }
    }
    return end - pos;
}

std::string mask_key_shapes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // A letter or digit in front rules the match out, so the sk- inside task-list is left
        // alone.
        if (text.substr(i, 3) == "sk-" && (i == 0 || !ascii_alnum(text[i - 1]))) {
            std::size_t const run = key_run(text, i + 3);
            // A key already shown as sk-…**** has a run of 3 + 4 = 7 bytes, just under the limit,
            // and is not masked again.
            if (run >= 8) {
                out += "sk-";
                out += kMask;
                i += 3 + run;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

bool scheme_char(char c) { return ascii_alnum(c) || c == '+' || c == '.' || c == '-'; }
// The @ is among the stops so that the scan ends there, and the caller then checks which character
// stopped it.
bool authority_end(char c) { return c == '/' || c == '@' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\''; }

// "scheme://user:password@" → "scheme://user:****@".
std::string mask_url_passwords(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t search = 0;
    while (true) {
        std::size_t const sep = text.find("://", search);
        if (sep == std::string_view::npos)
            break;
        // Moved on before the checks, so a continue cannot find the same separator again.
        search = sep + 3;
        if (sep == 0 || !scheme_char(text[sep - 1]))
            continue;
        std::size_t end = sep + 3;
        while (end < text.size() && !authority_end(text[end]))
            ++end;
        if (end >= text.size() || text[end] != '@')
            continue;
        std::size_t const colon = text.find(':', sep + 3);
        // Skips a user name without a password, an empty password, and a colon that lies beyond
        // the @.
        if (colon == std::string_view::npos || colon >= end || colon + 1 == end)
            continue;
        out.append(text.substr(copied, colon + 1 - copied));
        out += "****";
        copied = end;
        search = end;
    }
    out.append(text.substr(copied));
    return out;
}

} // namespace

std::string mask_secrets(std::string_view text, std::vector<std::string_view> const& secrets)
{
    std::vector<std::string_view> sorted;
    for (auto s : secrets)
        if (s.size() >= kMinSecretBytes)
            sorted.push_back(s);
    // Longest first: when one secret contains another, replacing the shorter one first would break
    // up the longer and leave the rest of it readable.
    std::sort(sorted.begin(), sorted.end(), [](auto a, auto b) { return a.size() > b.size(); });
    std::string out(text);
    for (auto secret : sorted) {
        std::string const shown = masked_form(secret);
        std::size_t pos = 0;
        while ((pos = out.find(secret, pos)) != std::string::npos) {
            out.replace(pos, secret.size(), shown);
            // Continues behind the inserted mask, so the loop ends even if the secret matches part
            // of the mask.
            pos += shown.size();
        }
    }
    // Catches keys and URL passwords that the caller did not list.
    return mask_url_passwords(mask_key_shapes(out));
}

} // namespace caldora
