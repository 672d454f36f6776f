#pragma once
// Small text helpers shared by the subsystems. Strings are UTF-8 byte strings.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace caldora {

// Longest prefix of at most max_bytes that ends on a character boundary.
std::string_view utf8_prefix_bytes(std::string_view text, std::size_t max_bytes);
// First max_chars characters (Unicode scalar values).
std::string_view utf8_prefix_chars(std::string_view text, std::size_t max_chars);
std::size_t utf8_char_count(std::string_view text);
bool utf8_valid(std::string_view text);
// Invalid sequences replaced by U+FFFD.
std::string utf8_sanitize(std::string_view text);
// Length of the prefix that holds only complete characters (for streams split mid-character).
std::size_t utf8_complete_prefix(std::string_view text);

// ASCII white space at both ends: for protocol text (headers, tokens of a wire format). Text a
// person typed is trimmed with unicode::trim_unicode.
std::string trim(std::string_view text);
// An argument as error messages quote it: at most max_chars characters, "…" marking a cut.
std::string quote_prefix(std::string_view text, std::size_t max_chars = 64);
std::string to_lower_ascii(std::string_view text);
bool starts_with_ci(std::string_view text, std::string_view prefix);
bool iequals(std::string_view a, std::string_view b);
std::vector<std::string> split(std::string_view text, char separator);

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text); // standard alphabet, padding optional
std::string hex_encode(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// The text with the given secrets (values of at least 6 bytes), anything shaped like an API key
// ("sk-" and at least 8 key characters) and the password of a URL ("scheme://user:pw@") masked:
// "sk-…****", "scheme://user:****@". For every log line and every error text that quotes a
// service's answer.
std::string mask_secrets(std::string_view text, std::vector<std::string_view> const& secrets = {});

} // namespace caldora
