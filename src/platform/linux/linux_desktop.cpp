/*
 * Implements the desktop interface mostly by forwarding to the free functions for files, terminals
 * and credentials, and to the shell for sharing. Notifications hold the real logic: the shell,
 * D-Bus and notify-send are tried in turn until one succeeds. Each refusal is logged, and the
 * caller gets one general error if all three fail.
 */
#include "platform/linux/linux_desktop.hpp"

#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/process.hpp"
#include "platform/linux/credential_store.hpp"
#include "platform/linux/desktop_notifications.hpp"
#include "platform/linux/file_manager.hpp"
#include "platform/linux/terminal_emulator.hpp"

#include <chrono>

namespace caldora {

namespace {

constexpr auto kTarget = "caldora_lib::hub";
// Applies to D-Bus and notify-send separately, so a call that falls through both can block for
// about 10 seconds in addition to the shell's own time.
constexpr std::chrono::milliseconds kChannelTimeout { 5000 };

Result<void> notify_over_dbus(std::string const& title, std::string const& body)
{
    // The returned id is dropped, so a notification sent this way cannot be closed later.
    TRY(send_desktop_notification({ .app_name = kAppIdentifier, .title = title, .body = body }, kChannelTimeout));
    return {};
}

// The "--" ends the options, so a title that begins with a dash is still taken as text.
Result<void> notify_send(std::string const& title, std::string const& body)
{
    // The texts are separate arguments: nothing in them is ever read by a shell.
    auto r = run_process({ .argv = { "notify-send", "--app-name=Caldora", "--", title, body }, .timeout = kChannelTimeout });
    if (!r.ok())
        return Error { "调用 notify-send 发送通知失败: " + r.error() };
    if (r->timed_out)
        return Error { "notify-send 发送通知超时" };
    // exit_code is optional, and an empty one also compares unequal to 0; the message then says
    // "signal" in place of a number.
    if (r->exit_code != 0)
        return Error { "notify-send 发送通知失败，退出码: " + (r->exit_code ? std::to_string(*r->exit_code) : std::string("signal")) };
    return {};
}

} // namespace

Result<void> LinuxDesktop::reveal(std::string const& path, bool is_directory) { return reveal_in_file_manager(path, is_directory); }

Result<void> LinuxDesktop::notify(std::string const& title, std::string const& body)
{
    auto shell = m_shell.show_notification(title, body);
    if (shell.ok())
        return {};
    log_warn(kTarget, "[hub] failed to show shell notification, falling back to D-Bus: 通过应用外壳发送系统通知失败: " + shell.error());
    auto dbus = notify_over_dbus(title, body);
    if (dbus.ok())
        return {};
    log_warn(kTarget, "[hub] failed to show desktop notification over D-Bus, falling back to notify-send: " + dbus.error());
    auto cli = notify_send(title, body);
    if (cli.ok())
        return {};
    log_warn(kTarget, "[hub] failed to show notify-send notification: " + cli.error());
    return Error { "发送系统通知失败：所有通知通道都不可用" };
}

void LinuxDesktop::share_text(std::string const& text) { m_shell.show_share_menu(text); }

Result<void> LinuxDesktop::open_terminal(std::string const& folder) { return open_system_terminal(folder); }

// The caldora:: prefix is needed here and in the three methods below: the bare name would find the
// member itself and recurse without end.
Result<std::optional<std::string>> LinuxDesktop::credential_get(std::string const& key) { return caldora::credential_get(key); }

Result<std::map<std::string, std::string>> LinuxDesktop::credential_get_all() { return caldora::credential_get_all(); }

Result<void> LinuxDesktop::credential_set(std::string const& key, std::string const& value) { return caldora::credential_set(key, value); }

Result<void> LinuxDesktop::credential_delete(std::string const& key) { return caldora::credential_delete(key); }

} // namespace caldora
