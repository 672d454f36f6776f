// Rows of the command table whose subsystem is not built yet. Each answers "<name>: 尚未实现".
// When a subsystem lands, its block is deleted here and its register function binds the rows.
#include "app/not_yet_built.hpp"

namespace caldora {

std::vector<std::string_view> const& not_yet_built_commands()
{
    static std::vector<std::string_view> const names = {



    // ---- Browser automation ----
    "browser_create_session", "browser_navigate", "browser_snapshot",
    "browser_click", "browser_type", "browser_press",
    "browser_scroll", "browser_screenshot", "browser_close_session",


    };
    return names;
}

} // namespace caldora
