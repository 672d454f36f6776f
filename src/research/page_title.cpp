/*
 * Finds a human-readable title in raw HTML by plain text search, without building a document tree.
 * Candidates are tried in a fixed order: meta tags, then the title element, then the first h1.
 * Each one goes through the same cleaning step, and a candidate that cleans to nothing hands over
 * to the next source. The work is done on slices of the caller's buffer, and a string is built
 * only when a candidate is cleaned.
 */
#include "research/page_title.hpp"

#include "common/unicode_text.hpp"

#include <utility>

namespace caldora {

using namespace unicode;

namespace {

// The search resumes behind the inserted text, so a replacement is not scanned again in the same
// pass: "&amp;amp;" becomes "&amp;" and stays so. The text to find must not be empty, since an
// empty match would be found at every position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

std::size_t skip_spaces(std::string_view text, std::size_t pos)
{
    while (pos < text.size()) {
        // Decoding moves a copy of the position, so pos still points at the first character that
        // is not a space when the loop stops.
        std::size_t next = pos;
        if (!is_unicode_space(next_code_point(text, next)))
            break;
        pos = next;
    }
    return pos;
}

bool ends_with(std::string_view text, std::string_view suffix)
{
    // The length test comes first because the subtraction is unsigned and would wrap for a text
    // shorter than the suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

std::optional<std::string_view> extract_attr_value(std::string_view tag, std::string_view name)
{
    auto const at = find_ascii_ci(tag, name);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::size_t pos = skip_spaces(tag, at + name.size());
    if (pos >= tag.size() || tag[pos] != '=')
        return std::nullopt;
    // White space is accepted on both sides of the equals sign, so property = 'og:title' reads the
    // same as the compact form.
    pos = skip_spaces(tag, pos + 1);
    if (pos >= tag.size())
        return std::nullopt;
    char const quote = tag[pos];
    // A quoted value runs to the next quote of the same kind, so the other kind may appear inside
    // it. An empty quoted value gives an empty slice, which differs from the nullopt of a missing
    // value or an unclosed quote.
    if (quote == '"' || quote == '\'') {
        auto const close = tag.find(quote, pos + 1);
        if (close == std::string_view::npos)
            return std::nullopt;
        return tag.substr(pos + 1, close - pos - 1);
    }
    std::size_t end = pos;
    while (end < tag.size()) {
        std::size_t next = end;
        char32_t const c = next_code_point(tag, next);
        if (is_unicode_space(c) || c == '/' || c == '>')
            break;
        end = next;
    }
    return tag.substr(pos, end - pos);
}

std::optional<std::string> cleanup_title(std::string_view raw)
{
    std::string text(raw);
    // Chained on purpose: a doubly escaped "&amp;lt;" ends as "<".
    static constexpr std::pair<std::string_view, std::string_view> entities[] = {
        { "&quot;", "\"" }, { "&#34;", "\"" }, { "&apos;", "'" }, { "&#39;", "'" },
        { "&#x27;", "'" }, { "&amp;", "&" }, { "&lt;", "<" }, { "&gt;", ">" },
    };
    // The order of the table matters. Quotes are decoded before the ampersand, so "&amp;quot;"
    // ends as "&quot;", while the entries after the ampersand also see what it produced.
    for (auto const& [from, to] : entities)
        text = replace_all(std::move(text), from, to);
    for (char& c : text) {
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    }
    text = collapse_unicode_spaces(text);
    constexpr std::string_view suffix = "- 微信公众平台";
    // The suffix is compared after spaces are collapsed, so white space behind it in the source
    // does not hide it. A title that is nothing but the suffix becomes empty and is reported as
    // nullopt.
    if (ends_with(text, suffix))
        text = trim_unicode(std::string_view(text).substr(0, text.size() - suffix.size()));
    if (text.empty())
        return std::nullopt;
    return text;
}

std::optional<std::string> extract_title_from_html(std::string_view html)
{
    // Meta tags: the first og:title or twitter:title with usable content wins.
    for (std::size_t from = 0;;) {
        auto const open = find_ascii_ci(html, "<meta", from);
        if (open == std::string_view::npos)
            break;
        auto const close = html.find('>', open);
        if (close == std::string_view::npos)
            break;
        std::string_view const tag = html.substr(open, close - open + 1);
        // Moved before any of the continue statements, so each round starts behind the tag just
        // read and the loop ends.
        from = close + 1;
        auto kind = extract_attr_value(tag, "property");
        // The name attribute is consulted only when property gives no value. Between the two
        // accepted words the order in the page decides, with no preference for either.
        if (!kind)
            kind = extract_attr_value(tag, "name");
        if (!kind)
            continue;
        std::string const word = unicode_lower(trim_unicode_view(*kind));
        if (word != "og:title" && word != "twitter:title")
            continue;
        if (auto content = extract_attr_value(tag, "content")) {
            if (auto title = cleanup_title(*content))
                return title;
        }
    }

    // The first title element.
    if (auto const open = find_ascii_ci(html, "<title"); open != std::string_view::npos) {
        auto const start = html.find('>', open);
        if (start != std::string_view::npos) {
            auto const end = find_ascii_ci(html, "</title>", start + 1);
            if (end != std::string_view::npos) {
                if (auto title = cleanup_title(html.substr(start + 1, end - start - 1)))
                    return title;
            }
        }
    }

    // The first h1, without the text of nested elements.
    auto const open = find_ascii_ci(html, "<h1");
    if (open == std::string_view::npos)
        return std::nullopt;
    auto const start = html.find('>', open);
    if (start == std::string_view::npos)
        return std::nullopt;
    auto const end = find_ascii_ci(html, "</h1>", start + 1);
    if (end == std::string_view::npos)
        return std::nullopt;
    std::string_view text = trim_unicode_view(html.substr(start + 1, end - start - 1));
    // Only the text before the first nested tag is kept: "News <b>x</b>" gives "News ", which is
    // then trimmed. Without a nested tag, find returns npos and the whole text stays.
    text = text.substr(0, text.find('<'));
    return cleanup_title(trim_unicode_view(text));
}

} // namespace caldora
