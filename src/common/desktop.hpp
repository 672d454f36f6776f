#pragma once
// What the application asks of the desktop it runs on: the file manager, notifications, sharing,
// a terminal emulator and the credential store. The shell makes the implementation for its
// system and hands it to setup, so every service is there whenever the application runs.

#include "common/result.hpp"

#include <map>
#include <optional>
#include <string>

namespace caldora {

class Desktop {
public:
    virtual ~Desktop() = default;

    // Shows the item in the file manager (a folder with is_directory: opens it). Returns once the
    // request is started; "路径不能为空", "打开文件管理器失败: ..." when it cannot be.
    virtual Result<void> reveal(std::string const& path, bool is_directory) = 0;

    // Shows one system notification; "发送系统通知失败：所有通知通道都不可用" when no channel took it.
    // Blocks the calling thread for a few seconds at most per channel.
    virtual Result<void> notify(std::string const& title, std::string const& body) = 0;

    // Offers the text in the share menu over the focused window; without a window nothing is shown.
    virtual void share_text(std::string const& text) = 0;

    // Starts the desktop's terminal emulator in the folder ("目录不能为空", "启动系统终端失败: ...").
    virtual Result<void> open_terminal(std::string const& folder) = 0;

    // The page's secrets, kept only in the system's credential store.
    virtual Result<std::optional<std::string>> credential_get(std::string const& key) = 0;
    // Every stored secret of the page at once (one round trip, for the start of a window).
    virtual Result<std::map<std::string, std::string>> credential_get_all() = 0;
    virtual Result<void> credential_set(std::string const& key, std::string const& value) = 0;
    virtual Result<void> credential_delete(std::string const& key) = 0;
};

// What only the window system can do. The shell implements it; a desktop backend is built on it.
class DesktopShell {
public:
    virtual ~DesktopShell() = default;

    // Pops up the shell's share menu for the text over the focused window (any thread).
    virtual void show_share_menu(std::string const& text) = 0;

    // The shell's own notification service: shows the notification and keeps it among the
    // page's active ones. Called from worker threads.
    virtual Result<void> show_notification(std::string const& title, std::string const& body) = 0;
};

} // namespace caldora
