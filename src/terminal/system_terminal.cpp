/*
 * Opens the desktop's terminal emulator in a folder. The path is trimmed and checked, a program is
 * chosen from $TERMINAL or a fixed list, and it is started detached with the folder as its working
 * directory.
 */
#include "terminal/system_terminal.hpp"

#include "common/process.hpp"
#include "common/unicode_text.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace caldora {

namespace {

std::optional<std::string> terminal_program()
{
    // $TERMINAL names one program; it is not split into words.
    if (char const* chosen = std::getenv("TERMINAL"); chosen && *chosen) {
        std::string const name(chosen);
        // A value with a slash is taken as a path and skips the lookup; a bare name that is not
        // found falls through to the list below.
        if (name.find('/') != std::string::npos)
            return name;
        if (auto found = find_program(name))
            return found->string();
    }
    for (auto const* name : { "x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal", "mate-terminal",
             "lxterminal", "tilix", "terminator", "alacritty", "kitty", "foot", "xterm" }) {
        if (auto found = find_program(name))
            return found->string();
    }
    return std::nullopt;
}

} // namespace

Result<void> open_system_terminal(std::string_view cwd)
{
    std::string const folder(unicode::trim_unicode_view(cwd));
    if (folder.empty())
        return Error { "目录不能为空" };
    std::error_code error;
    // With the error_code overload a missing path gives false instead of an exception.
    if (!std::filesystem::is_directory(folder, error))
        return Error { "启动系统终端失败: 目录不存在或不是文件夹" };
    auto program = terminal_program();
    if (!program)
        return Error { "启动系统终端失败: 未找到终端程序（可设置环境变量 TERMINAL）" };
    auto started = spawn_detached({ *program }, std::filesystem::path(folder));
    if (!started.ok())
        return Error { "启动系统终端失败: " + started.error() };
    return {};
}

} // namespace caldora
