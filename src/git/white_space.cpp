/*
 * Forwards trimming and word splitting to the shared Unicode helpers and cuts out first lines.
 * first_line answers a view into the caller's text, which must outlive it.
 */
#include "git/white_space.hpp"

#include "common/unicode_text.hpp"
#include "common/unicode_words.hpp"

namespace caldora {

std::string_view trim_start_white_space(std::string_view text) { return words::trim_unicode_start(text); }

std::string_view trim_end_white_space(std::string_view text) { return words::trim_unicode_end(text); }

std::string_view trim_white_space(std::string_view text) { return unicode::trim_unicode_view(text); }

std::vector<std::string_view> split_white_space(std::string_view text) { return words::split_unicode_words(text); }

std::string_view first_line(std::string_view text)
{
    auto const feed = text.find('\n');
    if (feed == std::string_view::npos)
        return text;
    auto line = text.substr(0, feed);
    // "ab\r\nc" gives "ab", and "\nc" gives an empty line.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

} // namespace caldora
