// The menu bar in every window: own items forward their id to that window's page as "menu-event";
// built-in items act natively on the window and its web view.
#include "shell/gtk/shell.hpp"
#include "shell/asset_serving.hpp"
#include "shell/menu_model.hpp"

namespace caldora {

namespace {

// The prefix picks the action group: "app." names are installed on the application by
// install_menu_accelerators, "win." names on each window by install_menu_actions. The part after
// the dot must equal the entry name there, or GTK finds no action and the item stays insensitive.
// A role of None yields an empty name.
std::string builtin_action(BuiltInRole role)
{
    switch (role) {
    case BuiltInRole::About: return "app.about";
    case BuiltInRole::Quit: return "app.quit";
    case BuiltInRole::Undo: return "win.undo";
    case BuiltInRole::Redo: return "win.redo";
    case BuiltInRole::Cut: return "win.cut";
    case BuiltInRole::Copy: return "win.copy";
    case BuiltInRole::Paste: return "win.paste";
    case BuiltInRole::SelectAll: return "win.select-all";
    case BuiltInRole::Minimize: return "win.minimize";
    case BuiltInRole::Zoom: return "win.zoom";
    case BuiltInRole::CloseWindow: return "win.close";
    case BuiltInRole::None: break;
    }
    return {};
}

// Own items share the single action "win.menu" and differ by its string target, so the id "save"
// gives "win.menu::save". Menu items and accelerators both take the name from here, which keeps
// the two bound to the same action and target. GLib allocates the text, so it is copied and then
// freed.
std::string own_action(std::string const& id)
{
    gchar* detailed = g_action_print_detailed_name("win.menu", g_variant_new_string(id.c_str()));
    std::string out = detailed;
    g_free(detailed);
    return out;
}

// Calls itself for submenus. The caller owns the returned menu and has to drop its reference after
// handing it on.
GMenu* build_section_list(std::vector<MenuEntry> const& entries)
{
    // GMenu expresses separators as sections.
    GMenu* menu = g_menu_new();
    GMenu* section = g_menu_new();
    // Closes the current section and starts a new one. Empty sections are left out, so separators
    // at the start, at the end or in a row add nothing: A, separator, separator, B gives the two
    // sections A and B. The menu holds its own reference to an appended section, so ours is
    // released either way.
    auto flush = [&] {
        if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
            g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        section = g_menu_new();
    };
    for (auto const& entry : entries) {
        switch (entry.kind) {
        case MenuKind::Separator:
            flush();
            break;
        case MenuKind::Submenu: {
            GMenu* sub = build_section_list(entry.items);
            g_menu_append_submenu(section, entry.label.c_str(), G_MENU_MODEL(sub));
            g_object_unref(sub);
            break;
        }
        case MenuKind::Own:
        case MenuKind::BuiltIn: {
            std::string const action = entry.kind == MenuKind::Own ? own_action(entry.id) : builtin_action(entry.role);
            // The detailed name is split here into the action and its target, which is how an own
            // item's id gets into the menu model.
            GMenuItem* item = g_menu_item_new(entry.label.c_str(), action.c_str());
            // Shown in the menu; the editing keys themselves go straight to the page.
            if (!entry.accelerator.empty())
                g_menu_item_set_attribute(item, "accel", "s", gtk_accelerator(entry.accelerator).c_str());
            g_menu_append_item(section, item);
            g_object_unref(item);
            break;
        }
        }
    }
    // The last section has no separator after it and would be lost without this call. The flush
    // leaves a new empty section behind, released on the next line.
    flush();
    g_object_unref(section);
    return menu;
}

// The data is the ShellWindow that install_menu_actions passes as user data for its entries.
ShellWindow* window_of(gpointer data) { return static_cast<ShellWindow*>(data); }

// The application's icon at 128 px from the page's assets, kept on the application once made.
GdkPixbuf* about_logo(GObject* app)
{
    // Only a finished logo is kept. After a failure the next call tries again, and the about
    // dialog falls back to the icon name meanwhile.
    if (auto* made = static_cast<GdkPixbuf*>(g_object_get_data(app, "caldora-logo")))
        return made;
    auto const* assets = static_cast<AssetTable const*>(g_object_get_data(app, "caldora-assets"));
    if (!assets)
        return nullptr;
    auto logo = serve_asset(*assets, "/assets/images/caldora.png");
    if (!logo.asset || !logo.asset->content_type.starts_with("image/"))
        return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    auto const& bytes = logo.asset->bytes;
    bool const ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<guchar const*>(bytes.data()), bytes.size(), nullptr);
    // The loader is closed before ok is looked at, because it must be closed before its last
    // reference goes, even after a failed write. The loader owns the pixbuf it returns; the scaled
    // copy is separate and outlives it.
    GdkPixbuf* scaled = nullptr;
    if (gdk_pixbuf_loader_close(loader, nullptr) && ok)
        scaled = gdk_pixbuf_scale_simple(gdk_pixbuf_loader_get_pixbuf(loader), 128, 128, GDK_INTERP_BILINEAR);
    g_object_unref(loader);
    if (scaled)
        g_object_set_data_full(app, "caldora-logo", scaled, g_object_unref);
    return scaled;
}

void editing(gpointer data, char const* command)
{
    webkit_web_view_execute_editing_command(window_of(data)->view, command);
}

} // namespace

// Top-level entries contribute their label and items, each as one submenu of the bar. The caller
// owns the returned model.
GMenuModel* build_menu_bar_model()
{
    GMenu* bar = g_menu_new();
    for (auto const& top : application_menu()) {
        GMenu* sub = build_section_list(top.items);
        g_menu_append_submenu(bar, top.label.c_str(), G_MENU_MODEL(sub));
        g_object_unref(sub);
    }
    return G_MENU_MODEL(bar);
}

// Binds the keys and adds the "app." actions that builtin_action names. Of the built-in items only
// quit and close get a key here.
void install_menu_accelerators(GtkApplication* app)
{
    for (auto const* item : own_menu_items()) {
        std::string const accel = gtk_accelerator(item->accelerator);
        if (accel.empty())
            continue;
        // GTK expects a null-terminated list of accelerators, even for a single one.
        char const* accels[] = { accel.c_str(), nullptr };
        gtk_application_set_accels_for_action(app, own_action(item->id).c_str(), accels);
    }
    char const* quit[] = { "<Control>q", nullptr };
    gtk_application_set_accels_for_action(app, "app.quit", quit);
    char const* close[] = { "<Control>w", nullptr };
    gtk_application_set_accels_for_action(app, "win.close", close);

    static GActionEntry const app_actions[] = {
        { "about", +[](GSimpleAction*, GVariant*, gpointer app) {
             // The handlers get the application as user data and find what they need as named data
             // on it.
             GtkWindow* parent = gtk_application_get_active_window(GTK_APPLICATION(app));
             char const* version = static_cast<char const*>(g_object_get_data(G_OBJECT(app), "caldora-version"));
             if (auto* logo = about_logo(G_OBJECT(app)))
                 gtk_show_about_dialog(parent, "program-name", g_get_application_name(), "logo", logo, "version", version, nullptr);
             else
                 gtk_show_about_dialog(parent, "program-name", g_get_application_name(), "logo-icon-name", "com.caldora.app",
                     "version", version, nullptr);
         }, nullptr, nullptr, nullptr, {} },
        // The pages save (or ask) first, as when their windows' close buttons are used.
        { "quit", +[](GSimpleAction*, GVariant*, gpointer app) {
             // With a shell on the application the quit is a request to it; otherwise the
             // application's main loop is ended directly.
             if (auto* shell = static_cast<Shell*>(g_object_get_data(G_OBJECT(app), "caldora-shell")))
                 shell->request_quit();
             else
                 g_application_quit(G_APPLICATION(app));
         }, nullptr, nullptr, nullptr, {} },
    };
    g_action_map_add_action_entries(G_ACTION_MAP(app), app_actions, G_N_ELEMENTS(app_actions), app);
}

// Adds the "win." actions to one window. The entries keep the address of the ShellWindow and the
// window keeps a plain pointer to the shell, so both must stay in place for as long as the actions
// can fire.
void install_menu_actions(Shell& shell, ShellWindow& window)
{
    GActionMap* map = G_ACTION_MAP(window.window);
    // Set before the actions are added, since the "menu" handler uses this pointer without testing
    // it.
    g_object_set_data(G_OBJECT(window.window), "caldora-shell", &shell);
    static GActionEntry const entries[] = {
        { "menu", +[](GSimpleAction*, GVariant* parameter, gpointer data) {
             auto* w = window_of(data);
             auto* shell = static_cast<Shell*>(g_object_get_data(G_OBJECT(w->window), "caldora-shell"));
             // The entry declares the parameter type "s", so the parameter is a string: the id
             // that own_action put in as the target.
             shell->menu_activated(*w, g_variant_get_string(parameter, nullptr));
         }, "s", nullptr, nullptr, {} },
        { "undo", +[](GSimpleAction*, GVariant*, gpointer d) { editing(d, WEBKIT_EDITING_COMMAND_UNDO); }, nullptr, nullptr, nullptr, {} },
        { "redo", +[](GSimpleAction*, GVariant*, gpointer d) { editing(d, WEBKIT_EDITING_COMMAND_REDO); }, nullptr, nullptr, nullptr, {} },
        { "cut", +[](GSimpleAction*, GVariant*, gpointer d) { editing(d, WEBKIT_EDITING_COMMAND_CUT); }, nullptr, nullptr, nullptr, {} },
        { "copy", +[](GSimpleAction*, GVariant*, gpointer d) { editing(d, WEBKIT_EDITING_COMMAND_COPY); }, nullptr, nullptr, nullptr, {} },
        { "paste", +[](GSimpleAction*, GVariant*, gpointer d) { editing(d, WEBKIT_EDITING_COMMAND_PASTE); }, nullptr, nullptr, nullptr, {} },
        { "select-all", +[](GSimpleAction*, GVariant*, gpointer d) { editing(d, WEBKIT_EDITING_COMMAND_SELECT_ALL); }, nullptr, nullptr, nullptr, {} },
        { "minimize", +[](GSimpleAction*, GVariant*, gpointer d) { gtk_window_iconify(GTK_WINDOW(window_of(d)->window)); }, nullptr, nullptr, nullptr, {} },
        { "zoom", +[](GSimpleAction*, GVariant*, gpointer d) {
             // Zoom toggles: a maximized window is restored, any other is maximized.
             GtkWindow* w = GTK_WINDOW(window_of(d)->window);
             if (gtk_window_is_maximized(w))
                 gtk_window_unmaximize(w);
             else
                 gtk_window_maximize(w);
         }, nullptr, nullptr, nullptr, {} },
        { "close", +[](GSimpleAction*, GVariant*, gpointer d) { gtk_window_close(GTK_WINDOW(window_of(d)->window)); }, nullptr, nullptr, nullptr, {} },
    };
    g_action_map_add_action_entries(map, entries, G_N_ELEMENTS(entries), &window);
}

} // namespace caldora
