#pragma once
// System notifications on the desktop: the freedesktop notification service over D-Bus, then the
// shell's own channel (tray message), then notify-send. The first channel that works wins.

#include "common/result.hpp"

#include <functional>
#include <string>

namespace caldora {

// Called once at start-up; the freedesktop service needs no permission, so this only notes
// whether a session bus is there.
void initialize_system_notifications();

// Shows one notification. Fails with "发送系统通知失败：所有通知通道都不可用" when every channel failed.
Result<void> show_system_notification(std::string const& title, std::string const& body);

// The shell's notification channel (set by the desktop shell when it runs).
using ShellNotificationChannel = std::function<Result<void>(std::string const& title, std::string const& body)>;
void set_shell_notification_channel(ShellNotificationChannel channel);

} // namespace caldora
