#include "platform/notifications.hpp"

#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/process.hpp"

#include <gio/gio.h>

#include <mutex>

namespace caldora {

namespace {

constexpr auto kTarget = "caldora_lib::hub";
constexpr int kChannelTimeoutMs = 5000;

std::mutex g_channel_mutex;
ShellNotificationChannel g_shell_channel;

Result<void> notify_over_dbus(std::string const& title, std::string const& body)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::string message = error ? error->message : "no session bus";
        g_clear_error(&error);
        return Error { message };
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", kAppIdentifier, 0u, "", title.c_str(), body.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kChannelTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        std::string message = error ? error->message : "no reply";
        g_clear_error(&error);
        return Error { message };
    }
    g_variant_unref(reply);
    return {};
}

Result<void> notify_through_shell(std::string const& title, std::string const& body)
{
    ShellNotificationChannel channel;
    {
        std::lock_guard lock(g_channel_mutex);
        channel = g_shell_channel;
    }
    if (!channel)
        return Error { "shell notification channel not available" };
    auto shown = channel(title, body);
    if (!shown.ok())
        return Error { "通过应用外壳发送系统通知失败: " + shown.error() };
    return {};
}

Result<void> notify_send(std::string const& title, std::string const& body)
{
    // The texts are separate arguments: nothing in them is ever read by a shell.
    auto r = run_process({ .argv = { "notify-send", "--app-name=Caldora", "--", title, body }, .timeout = std::chrono::milliseconds(kChannelTimeoutMs) });
    if (!r.ok())
        return Error { "调用 notify-send 发送通知失败: " + r.error() };
    if (r->timed_out)
        return Error { "notify-send 发送通知超时" };
    if (r->exit_code != 0)
        return Error { "notify-send 发送通知失败，退出码: " + (r->exit_code ? std::to_string(*r->exit_code) : std::string("signal")) };
    return {};
}

} // namespace

void initialize_system_notifications() { }

void set_shell_notification_channel(ShellNotificationChannel channel)
{
    std::lock_guard lock(g_channel_mutex);
    g_shell_channel = std::move(channel);
}

Result<void> show_system_notification(std::string const& title, std::string const& body)
{
    auto dbus = notify_over_dbus(title, body);
    if (dbus.ok())
        return {};
    log_warn(kTarget, "[hub] failed to show desktop notification over D-Bus, falling back to the shell: " + dbus.error());
    auto shell = notify_through_shell(title, body);
    if (shell.ok())
        return {};
    log_warn(kTarget, "[hub] failed to show shell notification, falling back to notify-send: " + shell.error());
    auto cli = notify_send(title, body);
    if (cli.ok())
        return {};
    log_warn(kTarget, "[hub] failed to show notify-send notification: " + cli.error());
    return Error { "发送系统通知失败：所有通知通道都不可用" };
}

} // namespace caldora
