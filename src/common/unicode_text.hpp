#pragma once
// Unicode-aware text helpers: white space is the Unicode
// White_Space property, case mapping follows the C.UTF-8 locale plus the common full mappings.

#include <cstddef>
#include <string>
#include <string_view>

namespace caldora::unicode {

bool is_unicode_space(char32_t c);

// Decodes one code point at pos (advancing it); a byte that starts no valid sequence is returned
// as itself so callers never stall.
char32_t next_code_point(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);

// The one trim for text people type or services send: Unicode white space (U+3000, U+00A0, ...)
// goes at both ends. Blank means nothing but such white space.
std::string trim_unicode(std::string_view text);
std::string_view trim_unicode_view(std::string_view text);
bool is_blank(std::string_view text);
std::string unicode_upper(std::string_view text);
std::string unicode_lower(std::string_view text);

// Splits at runs of Unicode white space and joins the non-empty pieces with single spaces.
std::string collapse_unicode_spaces(std::string_view text);

// ASCII case-insensitive search; npos when absent.
std::size_t find_ascii_ci(std::string_view text, std::string_view needle, std::size_t from = 0);

} // namespace caldora::unicode
