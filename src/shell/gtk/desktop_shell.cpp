// The shell's side of the desktop services: the share menu over the focused window and the
// shell's notification service.
#include "common/log.hpp"
#include "shell/gtk/shell.hpp"

#include <chrono>

namespace caldora {

namespace {

constexpr auto kTarget = "caldora_lib";
constexpr std::chrono::milliseconds kNotificationTimeout { 5000 };

constexpr char const* kCopyLabel = "复制文本";
constexpr char const* kMailLabel = "通过邮件发送";

std::string const& shared_text(GtkWidget* item) { return *static_cast<std::string*>(g_object_get_data(G_OBJECT(item), "caldora-text")); }

void copy_shared(GtkMenuItem* item, gpointer)
{
    std::string const& text = shared_text(GTK_WIDGET(item));
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<int>(text.size()));
    gtk_clipboard_store(clipboard);
}

void mail_shared(GtkMenuItem* item, gpointer)
{
    // The text is the body of a new message; every reserved character is escaped.
    char* body = g_uri_escape_string(shared_text(GTK_WIDGET(item)).c_str(), nullptr, FALSE);
    std::string const uri = std::string("mailto:?body=") + body;
    g_free(body);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        log_warn(kTarget, std::string("[share] no e-mail application opened: ") + (error ? error->message : "unknown error"));
        g_clear_error(&error);
    }
}

GtkWidget* share_item(char const* label, std::string const& text, void (*on_activate)(GtkMenuItem*, gpointer))
{
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    g_object_set_data_full(G_OBJECT(item), "caldora-text", new std::string(text), +[](gpointer p) { delete static_cast<std::string*>(p); });
    g_signal_connect(item, "activate", G_CALLBACK(on_activate), nullptr);
    return item;
}

class GtkDesktopShell final : public DesktopShell {
public:
    explicit GtkDesktopShell(Shell& shell) : m_shell(shell) { }

    void show_share_menu(std::string const& text) override
    {
        Shell* shell = &m_shell;
        Shell::on_main([shell, text] { pop_up(*shell, text); });
    }

    Result<void> show_notification(std::string const& title, std::string const& body) override
    {
        TRY(show_shell_notification(m_shell.context().config.product_name, json { { "title", title }, { "body", body } }, kNotificationTimeout));
        return {};
    }

private:
    // Over the focused window, else the main window while it is shown; with no window shown
    // there is nothing to share over.
    static void pop_up(Shell& shell, std::string const& text)
    {
        ShellWindow* window = shell.focused_window();
        if (!window)
            window = shell.window(shell.context().config.main_window.label);
        if (!window || !gtk_widget_get_visible(window->window))
            return;
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), share_item(kCopyLabel, text, copy_shared));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), share_item(kMailLabel, text, mail_shared));
        gtk_menu_attach_to_widget(GTK_MENU(menu), window->window, nullptr);
        // Dropped once closed; later than the item's activation, which comes after the close.
        g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
            g_idle_add(+[](gpointer p) -> gboolean {
                gtk_widget_destroy(GTK_WIDGET(p));
                return G_SOURCE_REMOVE;
            }, m);
        }), nullptr);
        gtk_widget_show_all(menu);
        gtk_menu_popup_at_widget(GTK_MENU(menu), GTK_WIDGET(window->view), GDK_GRAVITY_NORTH, GDK_GRAVITY_NORTH, nullptr);
    }

    Shell& m_shell;
};

} // namespace

std::unique_ptr<DesktopShell> make_desktop_shell(Shell& shell) { return std::make_unique<GtkDesktopShell>(shell); }

} // namespace caldora
