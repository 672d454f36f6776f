#pragma once
// Text helpers for building request addresses and reading what users type: the URL text the
// HTTP client receives, Unicode white-space trimming and status lines with standard phrases.

#include <string>
#include <string_view>

namespace caldora::wechat {

// Readies a URL text for the HTTP client the way a WHATWG parser would read it: leading and
// trailing C0 controls and spaces are dropped, tabs and line breaks removed, the fragment cut
// off, and spaces, quotes, angle brackets, controls and non-ASCII bytes after the host written
// as percent escapes. Existing escapes and every other character stay as they are.
std::string prepare_request_url(std::string_view url);

// Removes Unicode white space (the White_Space property) from both ends.
std::string trim_unicode(std::string_view text);

// "404 Not Found": the code, a blank and our own standard reason phrase
// ("<unknown status code>" for a code without one).
std::string status_text(long status);

} // namespace caldora::wechat
