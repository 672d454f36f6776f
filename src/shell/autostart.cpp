/*
 * Turns start-at-login on and off by writing, deleting and reading one desktop entry. That file is
 * the only state: nothing is cached, and the path is worked out afresh on each call, so a changed
 * XDG_CONFIG_HOME takes effect at the next one.
 */
#include "shell/autostart.hpp"

#include "common/paths.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace caldora {

namespace fs = std::filesystem;

namespace {

// Desktop-entry Exec quoting: the path in double quotes with ", `, $ and \ escaped.
std::string exec_quote(std::string const& path)
{
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$')
            out += '\\';
        else if (c == '\\')
            out += "\\\\\\"; // four in all: escaped once for the string, once for Exec
        out += c;
    }
    return out + "\"";
}

} // namespace

fs::path autostart_entry_path()
{
    char const* config = std::getenv("XDG_CONFIG_HOME");
    fs::path base;
    // An empty variable counts as unset; otherwise base would be an empty path and the entry would
    // land relative to the working directory.
    if (config && *config)
        base = config;
    else
        base = home_dir().value_or(fs::path("/tmp")) / ".config";
    return base / "autostart" / "com.caldora.app.desktop";
}

Result<void> autostart_enable(std::string const& executable)
{
    auto const path = autostart_entry_path();
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return Error { "failed to create " + path.parent_path().string() + ": " + ec.message() };
    // Truncation replaces an older entry whole, so a Hidden=true line in it cannot keep autostart
    // off.
    std::ofstream out(path, std::ios::trunc);
    out << "[Desktop Entry]\nType=Application\nName=Caldora\nExec=" << exec_quote(executable)
        << "\nIcon=com.caldora.app\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    if (!out)
        return Error { "failed to write " + path.string() };
    return {};
}

Result<void> autostart_disable()
{
    std::error_code ec;
    // remove() reports a missing file by returning false, not through ec, so disabling twice
    // succeeds.
    fs::remove(autostart_entry_path(), ec);
    if (ec)
        return Error { "failed to remove " + autostart_entry_path().string() + ": " + ec.message() };
    return {};
}

bool autostart_enabled()
{
    std::ifstream in(autostart_entry_path());
    if (!in)
        return false;
    std::string line;
    // Whole lines are compared, so only these exact spellings turn the entry off.
    while (std::getline(in, line))
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return false;
    return true;
}

} // namespace caldora
