/*
 * Works out the per-user home, data and log folders from the environment, with the account
 * database as the last resort for the home folder.
 */
#include "common/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace caldora {

Result<std::filesystem::path> home_dir()
{
    if (char const* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home);
    if (auto* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return std::filesystem::path(pw->pw_dir);
    return Error { "无法确定用户主目录" };
}

Result<std::filesystem::path> app_data_dir()
{
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory specification asks; an empty
    // one counts as unset.
    if (char const* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && xdg[0] == '/')
        return std::filesystem::path(xdg) / kAppIdentifier;
    auto home = TRY(home_dir());
    return home / ".local" / "share" / kAppIdentifier;
}

Result<std::filesystem::path> app_log_dir()
{
    auto data = TRY(app_data_dir());
    return data / "logs";
}

} // namespace caldora
