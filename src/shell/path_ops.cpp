/*
 * Works on paths as text and looks up the named base folders. The path functions pass through
 * `path_normalize`, so they agree on trailing and doubled slashes and do not touch the disk.
 * `path_resolve` is `path_join` with a starting folder in front, and `path_extname` builds on
 * `path_basename`. `base_directory` stands apart: it reads the environment and the system.
 */
#include "shell/path_ops.hpp"

#include "common/paths.hpp"
#include "common/text.hpp"

#include <cstdlib>
#include <filesystem>

namespace caldora {

// Folding is by text alone: "a/../b" becomes "b" even if a is a symbolic link that leads
// elsewhere.
std::string path_normalize(std::string_view path)
{
    if (path.empty())
        return ".";
    bool const absolute = path.front() == '/';
    std::vector<std::string> out;
    for (auto const& part : split(path, '/')) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // A ".." removes the name before it. With none left, a relative path keeps it and an
            // absolute one drops it, as nothing lies above the root: "a/../../b" gives "../b",
            // "/../a" gives "/a".
            if (!out.empty() && out.back() != "..")
                out.pop_back();
            else if (!absolute)
                out.push_back("..");
            continue;
        }
        out.push_back(part);
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t i = 0; i < out.size(); ++i)
        result += (i ? "/" : "") + out[i];
    return result.empty() ? "." : result;
}

// An absolute part discards what came before it: "a", "/b", "c" give "/b/c". Empty parts are
// skipped, and with nothing left the result is ".".
std::string path_join(std::vector<std::string> const& parts)
{
    std::string joined;
    for (auto const& p : parts) {
        if (p.empty())
            continue;
        if (p.front() == '/')
            joined = p;
        else
            joined += (joined.empty() || joined.back() == '/' ? "" : "/") + p;
    }
    return path_normalize(joined);
}

std::string path_dirname(std::string_view path)
{
    std::string p = path_normalize(path);
    auto slash = p.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // The only slash is the leading one, as in "/a"; cutting there would leave an empty text
    // instead of the root.
    if (slash == 0)
        return "/";
    return p.substr(0, slash);
}

std::string path_basename(std::string_view path, std::string_view ext)
{
    std::string p = path_normalize(path);
    if (p == "/")
        return "";
    auto slash = p.rfind('/');
    std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    if (!ext.empty()) {
        std::string const dotted = ext.front() == '.' ? std::string(ext) : "." + std::string(ext);
        // The extension is cut only if a name remains: ".txt" with "txt" stays ".txt".
        if (base.size() > dotted.size() && base.ends_with(dotted))
            base.resize(base.size() - dotted.size());
    }
    return base;
}

std::string path_extname(std::string_view path)
{
    std::string const base = path_basename(path);
    auto dot = base.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".profile" gives "", "a.tar.gz" gives
    // "gz".
    if (dot == std::string::npos || dot == 0)
        return "";
    return base.substr(dot + 1);
}

// `cwd` goes first, so an absolute part overrides it. The result is absolute only if `cwd` or one
// of the parts is.
std::string path_resolve(std::vector<std::string> const& parts, std::string_view cwd)
{
    std::vector<std::string> all { std::string(cwd) };
    all.insert(all.end(), parts.begin(), parts.end());
    return path_join(all);
}

Result<std::string> base_directory(std::string_view name)
{
    auto home = TRY(home_dir()).string();
    // A variable that is set but empty counts as unset and yields the fallback under the home
    // folder.
    auto xdg = [&](char const* var, std::string const& fallback) {
        char const* v = std::getenv(var);
        return v && *v ? std::string(v) : home + fallback;
    };
    // Names are compared in lower case, so "appData" and "APPDATA" are the same folder.
    std::string const n = to_lower_ascii(name);
    std::string const id = "com.caldora.app";
    if (n == "home")
        return home;
    if (n == "appdata" || n == "applocaldata")
        return TRY(app_data_dir()).string();
    if (n == "applog")
        return TRY(app_log_dir()).string();
    if (n == "appconfig")
        return xdg("XDG_CONFIG_HOME", "/.config") + "/" + id;
    if (n == "appcache")
        return xdg("XDG_CACHE_HOME", "/.cache") + "/" + id;
    if (n == "config")
        return xdg("XDG_CONFIG_HOME", "/.config");
    if (n == "cache")
        return xdg("XDG_CACHE_HOME", "/.cache");
    if (n == "data" || n == "localdata")
        return xdg("XDG_DATA_HOME", "/.local/share");
    if (n == "temp")
        return std::filesystem::temp_directory_path().string();
    if (n == "document")
        return home + "/Documents";
    if (n == "download")
        return home + "/Downloads";
    if (n == "desktop")
        return home + "/Desktop";
    if (n == "picture")
        return home + "/Pictures";
    if (n == "audio")
        return home + "/Music";
    if (n == "video")
        return home + "/Videos";
    if (n == "public")
        return home + "/Public";
    if (n == "template")
        return home + "/Templates";
    if (n == "font")
        return xdg("XDG_DATA_HOME", "/.local/share") + "/fonts";
    if (n == "runtime") {
        char const* v = std::getenv("XDG_RUNTIME_DIR");
        if (v && *v)
            return std::string(v);
        return Error { "no runtime directory (XDG_RUNTIME_DIR is not set)" };
    }
    if (n == "executable")
        return home + "/.local/bin";
    if (n == "resource") {
        std::error_code ec;
        // The link leads to the running program's own file, so the answer does not depend on the
        // working directory.
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec)
            return Error { "resource directory unknown: " + ec.message() };
        return exe.parent_path().string();
    }
    return Error { "unknown base directory " + std::string(name) };
}

} // namespace caldora
