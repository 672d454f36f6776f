/*
 * Turns HTML into Markdown and finds a page title by text searches and regular expressions,
 * without building a document tree. webpage_html_to_markdown drops unwanted elements, picks the
 * main container and then rewrites one kind of element after another in the same string, so each
 * step sees the output of those before it. Angle brackets in finished output are swapped for
 * placeholder characters until the last tag has been stripped, which makes the order of the steps
 * part of the design. The small helpers for tags, entities, attributes and white space are shared
 * by the conversion and the title search.
 */
#include "webpage/html_markdown.hpp"

#include "common/text.hpp"
#include "common/unicode_words.hpp"
#include "common/url.hpp"

#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace caldora {
namespace {

// The RE2 object is never deleted, so the reference stays valid until the process ends. A pattern
// that does not compile stops the program at its first use.
RE2 const& compiled(char const* pattern, char const* failure)
{
    auto* re = new RE2(pattern);
    if (!re->ok()) {
        std::fprintf(stderr, "%s: %s\n", failure, re->error().c_str());
        std::abort();
    }
    return *re;
}

// Each pattern becomes a function with a local static, so it is compiled on the first call and
// just once, even with several threads.
#define WEBPAGE_PATTERN(fn, pattern, failure)               \
    RE2 const& fn()                                         \
    {                                                       \
        static RE2 const& re = compiled(pattern, failure);  \
        return re;                                          \
    }

// In these patterns (?is) ignores case and lets a dot match line breaks, and .*? stops at the
// first closing tag, so nested elements of the same kind are not paired. The \b keeps "<a" from
// matching "<article". The heading pattern accepts any closing level, as RE2 has no
// back-references; the opening tag decides.
WEBPAGE_PATTERN(WEBPAGE_COMMENT_RE, R"((?is)<!--.*?-->)", "valid webpage comment regex")
WEBPAGE_PATTERN(WEBPAGE_PRE_RE, R"((?is)<pre\b[^>]*>(.*?)</pre>)", "valid pre regex")
WEBPAGE_PATTERN(WEBPAGE_CODE_RE, R"((?is)<code\b[^>]*>(.*?)</code>)", "valid code regex")
WEBPAGE_PATTERN(WEBPAGE_IMG_RE, R"((?is)<img\b([^>]*)>)", "valid img regex")
WEBPAGE_PATTERN(WEBPAGE_LINK_RE, R"((?is)<a\b([^>]*)>(.*?)</a>)", "valid link regex")
WEBPAGE_PATTERN(WEBPAGE_HEADING_RE, R"((?is)<h([1-6])\b[^>]*>(.*?)</h[1-6]>)", "valid heading regex")
WEBPAGE_PATTERN(WEBPAGE_BLOCKQUOTE_RE, R"((?is)<blockquote\b[^>]*>(.*?)</blockquote>)", "valid blockquote regex")
WEBPAGE_PATTERN(WEBPAGE_LI_RE, R"((?is)<li\b[^>]*>(.*?)</li>)", "valid li regex")
WEBPAGE_PATTERN(WEBPAGE_BLOCK_TAG_RE,
    R"((?is)</?(?:article|main|section|div|p|br|ul|ol|table|thead|tbody|tr|td|th|hr)\b[^>]*>)", "valid block tag regex")
WEBPAGE_PATTERN(WEBPAGE_TAG_RE, R"((?is)<[^>]+>)", "valid tag regex")

using Groups = std::vector<std::string_view>;

// Every non-overlapping match, left to right, replaced once by what make returns.
std::string replace_matches(std::string_view text, RE2 const& re, std::function<std::string(Groups const&)> const& make)
{
    // Slot 0 is the whole match, so a callback finds the first capture in g[1]. The views point
    // into text and serve only while the callback runs.
    int const count = re.NumberOfCapturingGroups() + 1;
    std::vector<re2::StringPiece> pieces(count);
    Groups groups(count);
    std::string out;
    std::size_t pos = 0;
    while (pos <= text.size()
        && re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED, pieces.data(), count)) {
        std::size_t const start = pieces[0].data() - text.data();
        std::size_t const end = start + pieces[0].size();
        // A group that took no part in the match has a null pointer and is passed on as an empty
        // view.
        for (int i = 0; i < count; ++i)
            groups[i] = pieces[i].data() ? std::string_view(pieces[i].data(), pieces[i].size()) : std::string_view();
        out.append(text.substr(pos, start - pos));
        out += make(groups);
        if (end == start) { // cannot happen with these patterns; keeps the loop finite anyway
            if (end < text.size())
                out += text[end];
            pos = end + 1;
        } else {
            pos = end;
        }
    }
    if (pos < text.size())
        out.append(text.substr(pos));
    return out;
}

// "<" and ">" inside text the rewrite has already produced (code, link texts, headings ...) are
// held as these two noncharacters until the tag-stripping steps are done, so decoded entities
// such as "#include &lt;vector&gt;" are not taken for tags.
constexpr std::string_view kHeldLt = "\xEF\xB7\x90"; // U+FDD0
constexpr std::string_view kHeldGt = "\xEF\xB7\x91"; // U+FDD1

// Works byte by byte, which suits UTF-8: the bytes of "<" and ">" never occur inside a longer
// character.
std::string hold_angles(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '<')
            out += kHeldLt;
        else if (c == '>')
            out += kHeldGt;
        else
            out += c;
    }
    return out;
}

std::string release_angles(std::string_view text) { return replace_all(replace_all(text, kHeldLt, "<"), kHeldGt, ">"); }

// Drops each element with its content, from the opening tag to the first closing tag after it,
// ignoring ASCII case.
std::string remove_element(std::string_view text, std::string_view name)
{
    std::string const open = "<" + std::string(name);
    std::string const close = "</" + std::string(name) + ">";
    std::string out;
    std::size_t pos = 0;
    while (true) {
        std::size_t const start = find_ci(text, open, pos);
        if (start == std::string_view::npos)
            break;
        out.append(text.substr(pos, start - pos));
        std::size_t const end = find_ci(text, close, start);
        // Without a closing tag everything from the opening tag on is dropped: "a<nav>b" gives
        // "a".
        if (end == std::string_view::npos)
            return out;
        pos = end + close.size();
    }
    out.append(text.substr(pos));
    return out;
}

} // namespace

// Puts a space at both ends of a tag so that the words around it stay apart: "a<br>b" gives "a",
// two spaces, "b". A "<" that is never closed drops the rest of the text.
std::string webpage_strip_tags(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool in_tag = false;
    for (char c : text) {
        if (c == '<') {
            out += ' ';
            in_tag = true;
        } else if (c == '>') {
            out += ' ';
            in_tag = false;
        } else if (!in_tag) {
            out += c;
        }
    }
    return out;
}

// Knows only the references in the table and leaves others as they stand. The replacements run as
// whole passes in table order, so moving an entry can change the result.
std::string webpage_decode_html_entities(std::string_view text)
{
    static constexpr std::pair<std::string_view, std::string_view> entities[] = {
        { "&quot;", "\"" }, { "&#34;", "\"" }, { "&apos;", "'" }, { "&#39;", "'" }, { "&#x27;", "'" },
        { "&nbsp;", " " }, { "&amp;", "&" }, { "&lt;", "<" }, { "&gt;", ">" },
    };
    std::string out(text);
    if (out.find('&') == std::string::npos)
        return out;
    for (auto const& [entity, replacement] : entities)
        out = replace_all(out, entity, replacement);
    return out;
}

// Gives one line for each non-empty line of input, with the white space inside it reduced to
// single spaces: "  one   two \n\n &lt;three&gt; " becomes "one two" and "<three>".
std::string webpage_cleanup_text(std::string_view text)
{
    std::string decoded = webpage_decode_html_entities(text);
    for (char& c : decoded) {
        // A CR LF pair becomes two line breaks; the empty line between them is skipped below.
        if (c == '\r')
            c = '\n';
        else if (c == '\t')
            c = ' ';
    }
    std::string out;
    std::size_t start = 0;
    std::string_view const all = decoded;
    while (start <= all.size()) {
        std::size_t end = all.find('\n', start);
        if (end == std::string_view::npos)
            end = all.size();
        std::string const line = join_words(all.substr(start, end - start));
        if (!line.empty()) {
            if (!out.empty())
                out += '\n';
            out += line;
        }
        // Moves past the line break, or past the end after the last line, which ends the loop.
        start = end + 1;
    }
    return out;
}

// Tags are stripped before entities are decoded, so an escaped "&lt;b&gt;" survives as text. The
// outer join_words then puts the remaining lines on one.
std::string webpage_cleanup_inline_text(std::string_view html)
{
    return join_words(webpage_cleanup_text(webpage_strip_tags(html)));
}

// Returns what lies between the first opening tag and the first closing tag after it: "<main
// id=x>ab</main>" gives "ab". If either tag is missing or incomplete there is no result, which
// callers take as a cue to try something else.
std::optional<std::string> webpage_extract_tag_block(std::string_view html, std::string_view tag)
{
    std::size_t const open = find_ci(html, "<" + std::string(tag));
    if (open == std::string_view::npos)
        return std::nullopt;
    std::size_t const gt = html.find('>', open);
    if (gt == std::string_view::npos)
        return std::nullopt;
    std::size_t const close = find_ci(html, "</" + std::string(tag) + ">", gt + 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    return std::string(html.substr(gt + 1, close - gt - 1));
}

// Reads a quoted or bare value, with white space allowed around the equals sign: "href = 'a b'"
// gives "a b". A name without "=" or with nothing after it has no value, while a quoted empty
// value gives an empty string.
std::optional<std::string> webpage_extract_attr_value(std::string_view tag_text, std::string_view name)
{
    std::size_t const at = find_ci(tag_text, name);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = trim_unicode_start(tag_text.substr(at + name.size()));
    if (rest.empty() || rest.front() != '=')
        return std::nullopt;
    rest = trim_unicode_start(rest.substr(1));
    if (rest.empty())
        return std::nullopt;
    if (rest.front() == '"' || rest.front() == '\'') {
        // The closing quote must be of the same kind as the opening one, so an apostrophe may
        // stand inside double quotes.
        std::size_t const end = rest.find(rest.front(), 1);
        if (end == std::string_view::npos)
            return std::nullopt;
        return std::string(rest.substr(1, end - 1));
    }
    std::size_t pos = 0;
    while (pos < rest.size()) {
        std::size_t len = 0;
        // Steps by whole characters because Unicode white space can take several bytes.
        char32_t const cp = utf8_decode_at(rest, pos, len);
        if (is_unicode_space(cp) || cp == '/' || cp == '>')
            break;
        pos += len;
    }
    return std::string(rest.substr(0, pos));
}

std::optional<std::string> webpage_absolute_url(std::string_view value, std::string_view base_url)
{
    std::string_view const trimmed = trim_unicode(value);
    if (trimmed.empty())
        return std::nullopt;
    auto base = parse_url(base_url);
    if (!base.ok())
        return std::nullopt;
    auto url = parse_url(trimmed, &base.value());
    if (!url.ok() || (url->scheme != "http" && url->scheme != "https"))
        return std::nullopt;
    return url->serialize();
}

// Gives one output line for each input line. A line that is just three backticks switches between
// code, where indentation is kept and only the end is trimmed, and prose, where white space is
// collapsed.
std::vector<std::string> normalize_markdown_lines(std::vector<std::string_view> const& lines)
{
    std::vector<std::string> out;
    out.reserve(lines.size());
    bool in_fence = false;
    for (auto line : lines) {
        if (trim_unicode(line) == "```") {
            in_fence = !in_fence;
            out.emplace_back("```");
        } else if (in_fence) {
            out.emplace_back(trim_unicode_end(line));
        } else {
            out.push_back(join_words(line));
        }
    }
    return out;
}

std::string webpage_html_to_markdown(std::string_view html, std::string_view base_url)
{
    // Text that already holds the two held characters gets them replaced, so only the rewrite's
    // own ones turn back into angle brackets.
    std::string text = replace_all(replace_all(html, kHeldLt, "\xEF\xBF\xBD"), kHeldGt, "\xEF\xBF\xBD");

    // Comments go first, so that tags inside them are not taken for real elements by the steps
    // below.
    text = replace_matches(text, WEBPAGE_COMMENT_RE(), [](Groups const&) { return std::string(" "); });
    // Done before a container is chosen, so menus and scripts do not count towards its length.
    for (char const* name : { "script", "style", "noscript", "template", "svg", "nav", "footer", "header", "aside", "form", "button" })
        text = remove_element(text, name);

    std::string content;
    bool chosen = false;
    for (char const* container : { "article", "main" }) {
        if (auto block = webpage_extract_tag_block(text, container)) {
            // A container needs more than 80 characters of visible text, so a short teaser in an
            // article element does not displace the page. article is tried before main, then body,
            // then the whole text.
            if (utf8_char_count(webpage_cleanup_inline_text(*block)) > 80) {
                content = std::move(*block);
                chosen = true;
                break;
            }
        }
    }
    if (!chosen) {
        if (auto body = webpage_extract_tag_block(text, "body"))
            content = std::move(*body);
        else
            content = std::move(text);
    }

    // Preformatted blocks come before inline code: stripping their tags also removes a code
    // element inside, which would otherwise gain backticks. The fences stand on lines of their
    // own, as normalize_markdown_lines needs to recognise them.
    content = replace_matches(content, WEBPAGE_PRE_RE(), [](Groups const& g) {
        std::string const code(trim_unicode(webpage_decode_html_entities(webpage_strip_tags(g[1]))));
        return hold_angles("\n\n```\n" + code + "\n```\n\n");
    });
    content = replace_matches(content, WEBPAGE_CODE_RE(), [](Groups const& g) {
        // Backticks in the code are escaped so they do not end the span early.
        std::string const code = replace_all(webpage_cleanup_inline_text(g[1]), "`", "\\`");
        return code.empty() ? std::string() : hold_angles("`" + code + "`");
    });
    // Images are rewritten before links, so a linked image becomes the label of its link. Without
    // a usable http or https address the image disappears, alt text included.
    content = replace_matches(content, WEBPAGE_IMG_RE(), [&](Groups const& g) {
        std::string const alt = webpage_decode_html_entities(webpage_extract_attr_value(g[1], "alt").value_or(""));
        auto const src = webpage_extract_attr_value(g[1], "src");
        auto const url = src ? webpage_absolute_url(*src, base_url) : std::nullopt;
        if (!url)
            return std::string();
        return hold_angles("![" + std::string(trim_unicode(alt)) + "](" + *url + ")");
    });
    // A link without visible text is dropped. If only its address is unusable the label stays: a
    // mailto link around "Write" becomes plain "Write".
    content = replace_matches(content, WEBPAGE_LINK_RE(), [&](Groups const& g) {
        std::string const label = webpage_cleanup_inline_text(g[2]);
        if (label.empty())
            return std::string();
        auto const href = webpage_extract_attr_value(g[1], "href");
        auto const url = href ? webpage_absolute_url(*href, base_url) : std::nullopt;
        return hold_angles(url ? "[" + label + "](" + *url + ")" : label);
    });
    content = replace_matches(content, WEBPAGE_HEADING_RE(), [](Groups const& g) {
        std::string const heading = webpage_cleanup_inline_text(g[2]);
        if (heading.empty())
            return std::string();
        // The pattern admits only the digits 1 to 6, so the subtraction gives the number of marks:
        // "3" yields "###".
        return hold_angles("\n\n" + std::string(static_cast<std::size_t>(g[1][0] - '0'), '#') + " " + heading + "\n\n");
    });
    // The quote is flattened to a single line, so one "> " in front covers all of it.
    content = replace_matches(content, WEBPAGE_BLOCKQUOTE_RE(), [](Groups const& g) {
        std::string const quote = webpage_cleanup_inline_text(g[1]);
        return quote.empty() ? std::string() : hold_angles("\n\n> " + quote + "\n\n");
    });
    // Items of ordered and unordered lists alike become "- " lines, as the pattern does not look
    // at the enclosing list.
    content = replace_matches(content, WEBPAGE_LI_RE(), [](Groups const& g) {
        std::string const item = webpage_cleanup_inline_text(g[1]);
        return item.empty() ? std::string() : hold_angles("\n- " + item + "\n");
    });
    // Has to precede the general tag step: block tags separate lines, whereas the tags left over
    // become mere spaces.
    content = replace_matches(content, WEBPAGE_BLOCK_TAG_RE(), [](Groups const&) { return std::string("\n"); });
    content = replace_matches(content, WEBPAGE_TAG_RE(), [](Groups const&) { return std::string(" "); });
    // The held brackets may return only now that no tag step follows. The remaining entities are
    // decoded last for the same reason, or "&lt;b&gt;" in a paragraph would have been stripped as
    // a tag.
    content = webpage_decode_html_entities(release_angles(content));
    for (char& c : content) {
        if (c == '\r')
            c = '\n';
        else if (c == '\t')
            c = ' ';
    }

    // The lines are views into content, which must stay unchanged until they have been normalised.
    std::vector<std::string_view> lines;
    std::string_view const all = content;
    std::size_t start = 0;
    while (true) {
        std::size_t const end = all.find('\n', start);
        if (end == std::string_view::npos) {
            // The piece after the last line break is kept even when empty, so text without a line
            // break still gives one line.
            lines.push_back(all.substr(start));
            break;
        }
        lines.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    std::string joined;
    bool first = true;
    for (auto const& line : normalize_markdown_lines(lines)) {
        if (!first)
            joined += '\n';
        joined += line;
        first = false;
    }
    // One pass is not enough for long runs: five line breaks become four, then three, then two.
    // The loop ends when at most one empty line separates blocks, and it applies inside code
    // fences too.
    while (joined.find("\n\n\n") != std::string::npos)
        joined = replace_all(joined, "\n\n\n", "\n\n");
    return std::string(trim_unicode(joined));
}

// Tries the sources in order and takes the first that is not empty after cleanup: og:title or
// twitter:title in page order, then the title element, then the first h1.
std::optional<std::string> webpage_extract_title(std::string_view text)
{
    std::size_t pos = 0;
    while (true) {
        std::size_t const meta = find_ci(text, "<meta", pos);
        if (meta == std::string_view::npos)
            break;
        std::size_t const gt = text.find('>', meta);
        // An unfinished meta tag ends this search only; the title element and h1 are still tried.
        if (gt == std::string_view::npos)
            break;
        std::string_view const tag = text.substr(meta, gt - meta + 1);
        auto key = webpage_extract_attr_value(tag, "property");
        // name is read only when the tag has no property value.
        if (!key)
            key = webpage_extract_attr_value(tag, "name");
        if (key) {
            std::string const lowered = to_lower_ascii(trim_unicode(*key));
            if (lowered == "og:title" || lowered == "twitter:title") {
                // An empty or missing content does not end the search; a later meta tag may still
                // supply the title.
                std::string const title = webpage_cleanup_text(webpage_extract_attr_value(tag, "content").value_or(""));
                if (!title.empty())
                    return title;
            }
        }
        pos = gt + 1;
    }
    std::size_t const open = find_ci(text, "<title");
    if (open != std::string_view::npos) {
        std::size_t const gt = text.find('>', open);
        if (gt != std::string_view::npos) {
            std::size_t const close = find_ci(text, "</title>", gt + 1);
            if (close != std::string_view::npos) {
                std::string const title = webpage_cleanup_text(text.substr(gt + 1, close - gt - 1));
                if (!title.empty())
                    return title;
            }
        }
    }
    if (auto h1 = webpage_extract_tag_block(text, "h1")) {
        // Headings often contain further tags, so these are stripped here before the text is
        // cleaned.
        std::string const title = webpage_cleanup_text(webpage_strip_tags(*h1));
        if (!title.empty())
            return title;
    }
    return std::nullopt;
}

} // namespace caldora
