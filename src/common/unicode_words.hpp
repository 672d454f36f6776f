#pragma once
// Unicode-aware helpers over UTF-8 text: white space by the Unicode White_Space property,
// trimming, splitting into words, and ASCII case-insensitive search.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace caldora::words {

// Decodes the code point at text[pos]; len receives its byte length (1 for an invalid byte,
// whose value is then returned as 0xFFFD).
char32_t utf8_decode_at(std::string_view text, std::size_t pos, std::size_t& len);
void utf8_append(std::string& out, char32_t cp);

bool is_unicode_space(char32_t cp);

std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);
std::vector<std::string_view> split_unicode_words(std::string_view text);
// The words of the text joined by single spaces.
std::string join_words(std::string_view text);

// Position of needle in haystack at or after from, letters compared without regard to ASCII
// case; npos when absent.
std::size_t find_ci(std::string_view haystack, std::string_view needle, std::size_t from = 0);
bool ends_with_ci(std::string_view text, std::string_view suffix);

// Every occurrence of from replaced by to (exact bytes).
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

} // namespace caldora::words

namespace caldora {
using namespace words;
}
