#pragma once
// The URL text the HTTP client receives, readied from what a user or a service wrote.

#include <string>
#include <string_view>

namespace caldora {

// Readies a URL text for the HTTP client the way a WHATWG parser would read it: leading and
// trailing C0 controls and spaces are dropped, tabs and line breaks removed, the fragment cut
// off, and spaces, quotes, angle brackets, controls and non-ASCII bytes after the host written
// as percent escapes. Existing escapes and every other character stay as they are.
std::string prepare_request_url(std::string_view url);

} // namespace caldora
