/*
 * Chooses an encoding for the page bytes and passes it with the untouched bytes to the decoder,
 * which has the last word through the byte-order mark.
 */
#include "webpage/page_charset.hpp"

#include "common/text.hpp"
#include "common/unicode_words.hpp"

#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>

namespace caldora {
namespace {

RE2 const& meta_charset_re()
{
    // Compiled once, on the first call, and never deleted, so the returned reference stays valid
    // until exit.
    static RE2 const* const re = [] {
        auto* compiled = new RE2(R"((?is)<meta[^>]+charset=["']?\s*([A-Za-z0-9._-]+))");
        if (!compiled->ok()) {
            fprintf(stderr, "valid charset regex\n");
            std::abort();
        }
        return compiled;
    }();
    return *re;
}

} // namespace

DecodedBody webpage_decode_response_bytes(std::string_view bytes, std::string_view content_type)
{
    std::optional<std::string> encoding = content_type_encoding(content_type);
    if (!encoding) {
        // RE2 reads its input as UTF-8, so the head is repaired before matching.
        std::string const head = utf8_sanitize(bytes.substr(0, std::min<std::size_t>(bytes.size(), 8192)));
        // The label points into head and must be used before head goes out of scope.
        re2::StringPiece label;
        if (RE2::PartialMatch(head, meta_charset_re(), &label))
            encoding = encoding_for_label(words::trim_unicode(std::string_view(label.data(), label.size())));
    }
    return decode_with_bom(bytes, encoding.value_or("UTF-8"));
}

} // namespace caldora
