/*
 * Sends, closes and watches notifications over GDBus, each function fetching the session bus for
 * itself. A send blocks until the service returns an id; that id is what a close takes and what
 * the closed signal reports. Failures of a send come back as text, while a close stays silent.
 */
#include "platform/linux/desktop_notifications.hpp"

#include <gio/gio.h>

namespace caldora {

namespace {

constexpr auto kService = "org.freedesktop.Notifications";
constexpr auto kPath = "/org/freedesktop/Notifications";

// The connection is shared across the process, but the caller owns one reference to it and must
// release it or keep it on purpose.
Result<GDBusConnection*> session_bus()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::string message = error ? error->message : "no session bus";
        g_clear_error(&error);
        return Error { message };
    }
    return bus;
}

} // namespace

Result<std::uint32_t> send_desktop_notification(DesktopNotification const& n, std::chrono::milliseconds timeout)
{
    GDBusConnection* bus = TRY(session_bus());
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // Without an entry the hints stay an empty dictionary, which is valid because the builder was
    // given its type.
    if (!n.desktop_entry.empty())
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(n.desktop_entry.c_str()));
    GError* error = nullptr;
    // The 0 asks for a new notification instead of replacing one, and -1 leaves the display time
    // to the service. g_variant_new uses up both builders and the call takes the tuple, so none of
    // them is freed here. A reply that is not "(u)" becomes an error, so the unpacking below can
    // rely on its shape.
    GVariant* reply = g_dbus_connection_call_sync(bus, kService, kPath, kService, "Notify",
        g_variant_new("(susssasa{sv}i)", n.app_name.c_str(), 0u, n.icon.c_str(), n.title.c_str(), n.body.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, static_cast<int>(timeout.count()), nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        std::string message = error ? error->message : "no reply";
        g_clear_error(&error);
        return Error { message };
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    return static_cast<std::uint32_t>(id);
}

void close_desktop_notification(std::uint32_t id)
{
    auto bus = session_bus();
    if (!bus.ok())
        return;
    // With no callback the call returns at once and its outcome is dropped.
    g_dbus_connection_call(*bus, kService, kPath, kService, "CloseNotification", g_variant_new("(u)", id), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    g_object_unref(*bus);
}

bool watch_desktop_notifications_closed(std::function<void(std::uint32_t id)> on_closed)
{
    auto bus = session_bus();
    if (!bus.ok())
        return false;
    // The subscription lives as long as the process: neither the bus nor the callback is released.
    auto* callback = new std::function<void(std::uint32_t)>(std::move(on_closed));
    g_dbus_connection_signal_subscribe(*bus, kService, kService, "NotificationClosed", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, char const*, char const*, char const*, char const*, GVariant* params, gpointer data) {
            // Unpacking with a format that does not match is a programming error in GLib, so other
            // shapes are ignored. The reason is read only to fill the format.
            if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)")))
                return;
            guint32 id = 0;
            guint32 reason = 0;
            g_variant_get(params, "(uu)", &id, &reason);
            (*static_cast<std::function<void(std::uint32_t)>*>(data))(id);
        },
        callback, nullptr);
    return true;
}

} // namespace caldora
