#include "webpage/html_markdown.hpp"

#include <gtest/gtest.h>

using namespace caldora;

namespace {
// With this text an article or main element becomes the whole result. The row whose article holds
// only "short" shows the other outcome: the rest of the body is kept too.
std::string const kLong(90, 'x'); // article text long enough to be chosen
}

TEST(HtmlMarkdown, ConvertsPagesStepByStep)
{
    // The input is a std::string because some rows append kLong. The expected text may point into
    // kLong, which outlives the table.
    struct Case {
        std::string html;
        char const* markdown;
    };
    // Some rows fix results that are easy to change by accident. A removed tag leaves a space, so
    // wor</b>ld gives "wor ld"; &amp;lt; ends up as a plain <; inside pre a tab becomes one space
    // and three blank lines shrink to one. The last row feeds the noncharacter U+FDD0 and expects
    // U+FFFD in its place.
    Case const cases[] = {
        { "", "" },
        { "<!-- only --><script>x()</script><style>p{}</style>", "" },
        { "<p>Hello <b>wor</b>ld</p>", "Hello wor ld" },
        { "<h2 class=t>Title <i>here</i></h3><p>text</p>", "## Title here\n\ntext" },
        { "<ul><li>one</li><li><a href='/x'>two</a></li><li> </li></ul>", "- one\n\n- [two](https://site.test/x)" },
        { "<ol><li>a<ul><li>b</li></ul></li></ol>", "- a b" },
        { "<blockquote><p>quoted &amp; kept</p></blockquote>", "> quoted & kept" },
        { "<p>See <a href=\"javascript:alert(1)\">this</a> and <a href=\"#top\">top</a> and <a href=x></a>.</p>",
            "See this and [top](https://site.test/dir/page.html#top) and ." },
        { "<img alt=' A &amp; B ' src='img/a.png'><img src=\"data:image/png;base64,xx\"><img srcset=\"a 1x\" src=\"b.png\">",
            "![A & B](https://site.test/dir/img/a.png)" },
        { "<img data-src=\"lazy.png\" src=\"real.png\">", "![](https://site.test/dir/lazy.png)" },
        { "<a href=/abs>unquoted slash</a>", "unquoted slash" },
        { "<a href=\"https://x.test/\"><img src=\"i.png\" alt=\"pic\"></a>",
            "[![pic](https://site.test/dir/i.png)](https://x.test/)" },
        { "<pre><code>#include &lt;vector&gt;\nint main() {\n\tif (a &lt; b &amp;&amp; c &gt; d) {}\n\n\n}</code></pre>",
            "```\n#include <vector>\nint main() {\n if (a < b && c > d) {}\n\n}\n```" },
        { "<p>Use <code>std::vector&lt;int&gt;</code> or <code>a`b</code><code> </code>.</p>",
            "Use `std::vector<int>` or `a\\`b`." },
        { "<p><a href=\"/t\">&lt;T&gt; param</a> and <li>x &lt; y &gt; z</li></p>",
            "[<T> param](https://site.test/t) and\n- x < y > z" },
        { "<h1>a &lt;div&gt; tag</h1>", "# a <div> tag" },
        { "<table><tr><td>a</td><td>b</td></tr></table><hr>", "a\n\nb" },
        { "<p>x &amp;lt; y &nbsp; z</p>", "x < y z" },
        { "<div>before<script>unclosed", "before" },
        { "<nav>menu</nav><p>kept</p><navigation>no closing nav, cut to the end</navigation>", "kept" },
        { "<body><article>short</article><p>body text</p></body>", "short\n\nbody text" },
        { "<body><nav>n</nav><article><p>" + kLong + "</p></article><p>other</p></body>", kLong.c_str() },
        { "<main><p>" + kLong + "</p></main><p>outside</p>", kLong.c_str() },
        { "<p>a</p>\r\n\r\n\r\n<p>b</p>", "a\n\nb" },
        { "<pre>  first\n    second</pre>", "```\nfirst\n    second\n```" },
        { "<pre></pre>", "```\n\n```" },
        { "text \xEF\xB7\x90 held", "text \xEF\xBF\xBD held" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(webpage_html_to_markdown(c.html, "https://site.test/dir/page.html"), c.markdown) << c.html;
}

TEST(HtmlMarkdown, BaseUrlThatDoesNotParseDropsImagesAndLinkTargets)
{
    // Without a usable base the image disappears together with its alt text, while the link keeps
    // its visible text.
    EXPECT_EQ(webpage_html_to_markdown("<img src=\"a.png\" alt=x><a href=\"b\">link</a>", "not a url"), "link");
}

TEST(HtmlMarkdown, TitleFromMetaTitleElementOrHeading)
{
    struct Case {
        char const* html;
        std::optional<std::string> title;
    };
    // The rows fix the order: title meta tag, then title element, then h1. Empty meta content
    // falls through to the title element, and a property of og:type outranks a name of og:title,
    // so that tag is not taken.
    Case const cases[] = {
        { "<meta name=\"description\" content=\"d\"><meta property=\"og:title\" content=\" OG &amp; co \"><title>T</title>",
            "OG & co" },
        { "<META NAME='Twitter:Title' CONTENT='tw'><title>T</title>", "tw" },
        { "<meta property=\"og:title\" content=\"\"><title>\n  Page\n  Title </title>", "Page\nTitle" },
        { "<meta property=\"og:type\" name=\"og:title\" content=\"x\"><title>T</title>", "T" },
        { "<title></title><h1>Head <b>line</b></h1>", "Head line" },
        { "<p>no title</p>", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(webpage_extract_title(c.html), c.title) << c.html;
}

TEST(HtmlMarkdown, TextRoutines)
{
    EXPECT_EQ(webpage_cleanup_text("  a \t b \r\n\n &quot;c&quot;&#39;s \n   "), "a b\n\"c\"'s");
    EXPECT_EQ(webpage_strip_tags("a<b>c</b>d"), "a  c  d");
    // &amp;lt; decodes all the way to <, while &copy; is left as written.
    EXPECT_EQ(webpage_decode_html_entities("&amp;lt; &#x27; &copy;"), "< ' &copy;");
    // The block ends at the first closing tag, because nested tags of the same name are not
    // counted.
    EXPECT_EQ(webpage_extract_tag_block("<DIV class=a>in<div>x</div>out</div>", "div"), "in<div>x");
    EXPECT_FALSE(webpage_extract_tag_block("<div>open", "div"));

    struct Attr {
        char const* tag;
        char const* name;
        std::optional<std::string> value;
    };
    // An empty string and no value are different results here: href=/path yields "", whereas a
    // bare href or an unterminated quote yields nullopt. Entities stay encoded in the value.
    Attr const attrs[] = {
        { "<a HREF = 'x y'>", "href", "x y" },
        { "<a href=plain>", "href", "plain" },
        { "<a href=/path>", "href", "" },
        { "<img srcset=\"a\" src=\"b\">", "src", std::nullopt },
        { "<a href=\"unterminated>", "href", std::nullopt },
        { "<a href>", "href", std::nullopt },
        { "<a title=\"&amp;\">", "title", "&amp;" },
    };
    for (auto const& a : attrs)
        EXPECT_EQ(webpage_extract_attr_value(a.tag, a.name), a.value) << a.tag;

    // The blanks around the value are dropped, ".." climbs from /x/y/ to /x/, and the inner space
    // becomes %20.
    EXPECT_EQ(webpage_absolute_url(" ../a b ", "https://h.test/x/y/z"), "https://h.test/x/a%20b");
    EXPECT_FALSE(webpage_absolute_url("mailto:a@b.c", "https://h.test/"));
    EXPECT_FALSE(webpage_absolute_url("  ", "https://h.test/"));
}
