// libFuzzer target: HTML to Markdown, titles, text cleanup and URL parsing on arbitrary input.
#include "common/text.hpp"
#include "webpage/page_charset.hpp"
#include "webpage/html_markdown.hpp"
#include "common/url.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const bytes(reinterpret_cast<char const*>(data), size);
    // The page text reaches the converter decoded, so as valid UTF-8.
    auto const decoded = caldora::webpage_decode_response_bytes(bytes, "text/html");
    std::string const markdown = caldora::webpage_html_to_markdown(decoded.text, "https://example.test/dir/page.html");
    if (!caldora::utf8_valid(markdown))
        __builtin_trap();
    (void)caldora::webpage_extract_title(decoded.text);
    (void)caldora::webpage_cleanup_text(decoded.text);
    auto base = caldora::parse_url("https://example.test/a/b?c#d");
    auto url = caldora::parse_url(decoded.text.substr(0, 512), &base.value());
    if (url.ok()) {
        // A serialised URL parses back to itself.
        auto again = caldora::parse_url(url->serialize());
        if (!again.ok() || again->serialize() != url->serialize())
            __builtin_trap();
    }
    return 0;
}
