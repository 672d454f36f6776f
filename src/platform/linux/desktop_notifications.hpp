#pragma once
// The freedesktop notification service (org.freedesktop.Notifications) on the session bus: the
// one place that speaks its D-Bus interface.

#include "common/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace caldora {

struct DesktopNotification {
    std::string app_name;
    std::string icon;          // icon name or file URI; empty for none
    std::string desktop_entry; // hint naming the .desktop file; empty for none
    std::string title;
    std::string body;
};

// Sends one notification and waits for the service's id (blocks the calling thread).
Result<std::uint32_t> send_desktop_notification(DesktopNotification const& notification, std::chrono::milliseconds timeout);

// Asks the service to take the notification away; an answer is not awaited.
void close_desktop_notification(std::uint32_t id);

// Calls on_closed with the id of every notification the service closes, from the main loop of
// the calling thread. False without a session bus.
bool watch_desktop_notifications_closed(std::function<void(std::uint32_t id)> on_closed);

} // namespace caldora
