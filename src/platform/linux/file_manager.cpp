#include "platform/linux/file_manager.hpp"

#include "common/log.hpp"
#include "common/process.hpp"
#include "common/unicode_text.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

#include <sys/stat.h>

namespace caldora {

namespace {

namespace fs = std::filesystem;

constexpr auto kLogTarget = "caldora_lib::fs_ops";

// file:// URI of an absolute path, every byte outside the unreserved set percent-encoded, which
// also keeps quotes and backslashes out of the D-Bus argument text.
std::string file_uri(fs::path const& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path.native()) {
        bool const keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0xF];
        }
    }
    return uri;
}

// The path without "." parts and without the empty part a trailing slash leaves.
fs::path without_dot_parts(fs::path const& path)
{
    fs::path out;
    for (auto const& part : path)
        if (!part.empty() && part != ".")
            out /= part;
    return out;
}

} // namespace

Result<void> reveal_in_file_manager(std::string const& path, bool is_directory)
{
    std::string const trimmed = unicode::trim_unicode(path);
    if (trimmed.empty())
        return Error { "路径不能为空" };
    std::error_code ec;
    fs::path const target = without_dot_parts(fs::absolute(fs::path(trimmed), ec));
    if (ec)
        return Error { "打开文件管理器失败: " + ec.message() };
    // Without the file manager's answer a missing path would pass silently; say so now.
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0)
        return Error { "打开文件管理器失败: " + std::error_code(errno, std::generic_category()).message() };

    auto const gdbus = find_program("gdbus");
    auto const opener = find_program("xdg-open");
    if (!gdbus && !opener)
        return Error { "打开文件管理器失败: 未找到 gdbus 或 xdg-open" };
    fs::path const folder = is_directory ? target : target.parent_path();

    // The main thread only starts the request; the D-Bus call and the fallback run beside it.
    std::thread([gdbus, opener, target, folder, is_directory] {
        if (gdbus) {
            ProcessOptions options;
            options.argv = { gdbus->string(), "call", "--session", "--dest", "org.freedesktop.FileManager1",
                "--object-path", "/org/freedesktop/FileManager1", "--method",
                is_directory ? "org.freedesktop.FileManager1.ShowFolders" : "org.freedesktop.FileManager1.ShowItems",
                "['" + file_uri(target) + "']", "\"\"" };
            options.timeout = std::chrono::seconds(10);
            options.max_output_bytes = 4096;
            auto shown = run_process(options);
            if (shown.ok() && shown->exit_code == 0)
                return;
        }
        if (!opener) {
            log_warn(kLogTarget, "[fs] no file manager answered the reveal request");
            return;
        }
        auto started = spawn_detached({ opener->string(), folder.string() });
        if (!started.ok())
            log_warn(kLogTarget, "[fs] xdg-open failed: " + started.error());
    }).detach();
    return {};
}

} // namespace caldora
