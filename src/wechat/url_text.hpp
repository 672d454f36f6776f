#pragma once
// Reading what users type: Unicode white-space trimming.

#include <string>
#include <string_view>

namespace caldora::wechat {

// Removes Unicode white space (the White_Space property) from both ends.
std::string trim_unicode(std::string_view text);

} // namespace caldora::wechat
