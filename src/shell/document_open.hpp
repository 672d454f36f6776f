#pragma once
// Documents the page asks the desktop to open with their own viewer (a PDF among the AI page's
// deliverables). Only documents of the kinds below, as existing regular files given by an
// absolute path: never a program, a script or a launcher, which the desktop's handler would run.

#include "common/result.hpp"

#include <string>
#include <string_view>

namespace caldora {

// The path to hand to the desktop's handler, or the reason it is refused.
Result<std::string> openable_document(std::string_view path);

} // namespace caldora
