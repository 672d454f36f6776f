#include "git/white_space.hpp"

#include "common/unicode_text.hpp"

namespace caldora {

std::string_view trim_start_white_space(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!unicode::is_unicode_space(unicode::next_code_point(text, next)))
            break;
        pos = next;
    }
    return text.substr(pos);
}

std::string_view trim_end_white_space(std::string_view text)
{
    std::size_t end = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!unicode::is_unicode_space(unicode::next_code_point(text, pos)))
            end = pos;
    }
    return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) { return unicode::trim_unicode_view(text); }

std::vector<std::string_view> split_white_space(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    std::size_t word_start = std::string_view::npos;
    while (pos < text.size()) {
        std::size_t const at = pos;
        bool const blank = unicode::is_unicode_space(unicode::next_code_point(text, pos));
        if (blank && word_start != std::string_view::npos) {
            words.push_back(text.substr(word_start, at - word_start));
            word_start = std::string_view::npos;
        } else if (!blank && word_start == std::string_view::npos) {
            word_start = at;
        }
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
