#pragma once
// Sharing a text: the desktop shell offers its share menu (copy, e-mail); without a window the
// request is ignored.

#include <functional>
#include <string>

namespace caldora {

using ShareHandler = std::function<void(std::string const& text)>;
void set_share_handler(ShareHandler handler);
void share_text(std::string const& text);

} // namespace caldora
