#pragma once
// Character sets of fetched pages: the WHATWG Encoding Standard's label table and decoding to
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

struct DecodedBody {
    std::string text;
    std::string charset; // standard name of the encoding used
};

// Charset from the Content-Type parameter, else from a meta tag in the first 8 KiB, else
// UTF-8; a byte-order mark overrides both and is skipped.
DecodedBody webpage_decode_response_bytes(std::string_view bytes, std::string_view content_type);

} // namespace caldora
