// Rows of the command table whose subsystem is not built yet. Each answers "<name>: 尚未实现".
// When a subsystem lands, its block is deleted here and its register function binds the rows.
#include "app/not_yet_built.hpp"

namespace caldora {

std::vector<std::string_view> const& not_yet_built_commands()
{
    static std::vector<std::string_view> const names = {





    };
    return names;
}

} // namespace caldora
