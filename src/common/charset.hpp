#pragma once
// Character sets of response bodies: the WHATWG Encoding Standard's label table and decoding to
// UTF-8 (glibc iconv for the legacy multi-byte sets), bad bytes becoming U+FFFD.

#include <optional>
#include <string>
#include <string_view>

namespace caldora {

// The standard name for an encoding label ("latin1" -> "windows-1252"); ASCII white space around
// the label is ignored and letters are compared without regard to ASCII case.
std::optional<std::string> encoding_for_label(std::string_view label);

// Decodes bytes in the named encoding (a standard name) to UTF-8; never fails.
std::string decode_to_utf8(std::string_view bytes, std::string_view encoding);

// The encoding (standard name) of the first charset parameter of a Content-Type whose label the
// table knows; parameters with an unknown label are passed over. Around a label, Unicode white
// space and then double and single quotes are removed. nullopt when no parameter names one.
std::optional<std::string> content_type_encoding(std::string_view content_type);

struct DecodedBody {
    std::string text;
    std::string charset; // standard name of the encoding used
};

// Decodes in the given encoding unless a byte-order mark names another (the mark is skipped).
DecodedBody decode_with_bom(std::string_view bytes, std::string_view encoding);

// A response body decoded by the charset its Content-Type names (through the label table),
// UTF-8 when it names none or only unknown ones; a byte-order mark overrides both.
DecodedBody decode_http_body(std::string_view bytes, std::string_view content_type);

} // namespace caldora
