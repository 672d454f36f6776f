// Menus, tray icons and images that the page builds and holds by resource id. A click on a page
// menu item reaches the window that created it as the event "caldora://menu-item-click" with the
// item's id; tray clicks arrive as "caldora://tray-event" {id, type}.
#include "common/log.hpp"
#include "shell/gtk/service_args.hpp"
#include "shell/gtk/shell.hpp"
#include "shell/menu_model.hpp"

#include <libayatana-appindicator/app-indicator.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <filesystem>
#include <fstream>
#include <set>

namespace caldora {

namespace {

constexpr auto kTarget = "caldora_lib";

// Pixels are 8-bit RGBA, rows from top to bottom with no padding between them, so a 2 x 3 image
// takes 24 bytes. pixbuf_of() depends on this packing when it passes width * 4 as the row length.
struct ImageRes final : Resource {
    std::string rgba;
    int width = 0;
    int height = 0;
};

// One type serves whole menus, submenus and single items, told apart by kind. The resource
// describes the menu; GTK widgets are built from it afresh by render_menu(), so changing a field
// has no effect on a widget that already exists.
struct MenuRes final : Resource {
    std::string kind; // Menu, Submenu, MenuItem, Check, Icon, Predefined
    std::string id;
    std::string text;
    std::string predefined; // for Predefined: Separator, Copy, Quit, ...
    std::string accelerator;
    bool enabled = true;
    bool checked = false;
    std::uint32_t icon = 0;
    // Children are resource ids rather than pointers. Each use looks them up again and skips those
    // that no longer resolve, so an item can be closed while a menu still lists it.
    std::vector<std::uint32_t> items;
    std::string owner; // the window that created it
};

// Holds the wanted state of a tray icon next to the GTK objects that show it. create_tray() sets
// either indicator or status, and apply_tray() copies the other fields onto whichever one is set.
struct TrayRes final : Resource {
    std::string id;
    std::string owner;
    std::uint32_t menu = 0;
    // Zero stands for no image of its own, and apply_tray() then shows default_icon().
    std::uint32_t icon = 0;
    std::string tooltip;
    std::string title;
    bool visible = true;
    bool menu_on_left_click = true;
    // A folder made by private_folder_in() for this tray alone, which is why it can be deleted
    // whole. It stays empty when no folder could be made.
    std::filesystem::path temp_dir;
    AppIndicator* indicator = nullptr;
    GtkStatusIcon* status = nullptr;
    GtkWidget* rendered = nullptr;
    // Runs when the last shared pointer to the tray goes away. The icon is hidden before its
    // reference is dropped, so it leaves the panel even if something else still holds the object.
    ~TrayRes() override
    {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (indicator) {
            app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
            g_object_unref(indicator);
        }
        if (status) {
            gtk_status_icon_set_visible(status, FALSE);
            g_object_unref(status);
        }
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (rendered)
            gtk_widget_destroy(rendered);
        // The error_code overload keeps a failed removal from throwing, which inside a destructor
        // would end the process.
        std::error_code ec;
        if (!temp_dir.empty())
            std::filesystem::remove_all(temp_dir, ec);
    }
};

// Tray ids in use, to find and remove trays by id.
std::map<std::string, std::uint32_t>& trays_by_id()
{
    // Maps a tray's id to its resource id. create_tray() adds to this map and to tray_rids()
    // together, and close_tray() takes the tray out of both; a change to one needs the same change
    // to the other.
    static std::map<std::string, std::uint32_t> trays;
    return trays;
}

// Reads a resource id in any of the shapes a page may send: 7, a handle such as [7, "MenuItem",
// "open"], or {"rid": 7}. Anything else, a negative number included, gives 0, which callers here
// treat as no resource.
std::uint32_t rid_of(json const& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint32_t>();
    if (value.is_array() && !value.empty() && value[0].is_number_unsigned())
        return value[0].get<std::uint32_t>();
    if (value.is_object() && value.contains("rid") && value["rid"].is_number_unsigned())
        return value["rid"].get<std::uint32_t>();
    return 0;
}

// The handle given to the page for a menu item. The resource id comes first because rid_of() reads
// element 0 when the page sends the handle back.
json menu_handle(std::uint32_t rid, MenuRes const& m) { return json::array({ rid, m.kind, m.id }); }

// ---- images ----

Result<std::shared_ptr<ImageRes>> image_from_pixbuf(GdkPixbuf* pixbuf)
{
    if (!pixbuf)
        return Error { "the image could not be decoded" };
    // Both branches yield a reference that this function owns: an extra one on the same pixbuf, or
    // a new pixbuf with an opaque alpha channel. The single unref below therefore fits both, and
    // the caller's own reference is left alone.
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf)) : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    auto image = std::make_shared<ImageRes>();
    image->width = gdk_pixbuf_get_width(rgba);
    image->height = gdk_pixbuf_get_height(rgba);
    int const stride = gdk_pixbuf_get_rowstride(rgba);
    guchar const* pixels = gdk_pixbuf_read_pixels(rgba);
    // A pixbuf row can be longer than its pixels, so rows are copied one at a time. With a width
    // of 3 and a stride of 16, each pass copies 12 bytes and the next starts 16 further on,
    // leaving out 4 bytes of padding.
    for (int y = 0; y < image->height; ++y)
        image->rgba.append(reinterpret_cast<char const*>(pixels + y * stride), static_cast<std::size_t>(image->width) * 4);
    g_object_unref(rgba);
    return image;
}

Result<std::shared_ptr<ImageRes>> image_from_bytes(std::string const& bytes)
{
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    // Closing tells the loader that the data has ended, and truncated images are reported there,
    // so it must come before the pixbuf is fetched. A failed write has already closed the loader,
    // so skipping the close in that case is correct.
    bool const ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<guchar const*>(bytes.data()), bytes.size(), &error)
        && gdk_pixbuf_loader_close(loader, &error);
    if (!ok) {
        std::string message = std::string("the image could not be decoded: ") + (error ? error->message : "");
        if (error)
            g_error_free(error);
        g_object_unref(loader);
        return Error { message };
    }
    // The loader owns this pixbuf. The pixels are copied out before the loader is released, and a
    // null pixbuf comes back as an error from image_from_pixbuf().
    auto image = image_from_pixbuf(gdk_pixbuf_loader_get_pixbuf(loader));
    g_object_unref(loader);
    return image;
}

GdkPixbuf* pixbuf_of(ImageRes const& image)
{
    // g_bytes_new() copies the pixels, and the pixbuf keeps its own reference to that copy, so the
    // result may outlive the image. The caller must unref the returned pixbuf.
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

// An icon argument: a resource id, or bytes of an encoded image.
Result<std::shared_ptr<ImageRes>> icon_argument(Shell& shell, json const& value)
{
    // An array counts as a resource id only when it holds exactly one unsigned number: [7] is
    // resource 7, while [7, 12, 40] is taken as three bytes of image data. An empty array also
    // goes down the bytes path.
    if (value.is_array() && (value.empty() || !value[0].is_number_unsigned() || value.size() > 1))
        return image_from_bytes(TRY(json_bytes(value, "icon")));
    if (auto rid = rid_of(value))
        if (auto image = shell.resource<ImageRes>(rid))
            return image;
    return Error { "icon must be an image resource or image bytes" };
}

// Decodes the built-in icon on each call and returns null if that fails, so callers have to check
// the result.
std::shared_ptr<ImageRes> default_icon()
{
    auto png = compiled_window_icon_png();
    auto image = image_from_bytes(std::string(reinterpret_cast<char const*>(png.data()), png.size()));
    return image.ok() ? *image : nullptr;
}

// ---- menus ----

void emit_click(Shell& shell, std::string const& owner, std::string const& id)
{
    // The owner is looked up by label at the time of the click. If that window has closed since,
    // the click is dropped.
    if (auto* w = shell.window(owner))
        shell.emit_to(*w, "caldora://menu-item-click", json(id));
}

void predefined_action(Shell& shell, std::string const& owner, std::string const& what)
{
    auto* w = shell.window(owner);
    // Quit is handled before the window check because it concerns the whole application and must
    // work after the owning window has gone. The other actions need that window, and a name not
    // listed here does nothing.
    if (what == "Quit") {
        shell.request_quit();
        return;
    }
    if (!w)
        return;
    static std::map<std::string, char const*> const editing = { { "Copy", WEBKIT_EDITING_COMMAND_COPY },
        { "Cut", WEBKIT_EDITING_COMMAND_CUT }, { "Paste", WEBKIT_EDITING_COMMAND_PASTE },
        { "SelectAll", WEBKIT_EDITING_COMMAND_SELECT_ALL }, { "Undo", WEBKIT_EDITING_COMMAND_UNDO },
        { "Redo", WEBKIT_EDITING_COMMAND_REDO } };
    if (auto it = editing.find(what); it != editing.end())
        webkit_web_view_execute_editing_command(w->view, it->second);
    else if (what == "Minimize")
        gtk_window_iconify(GTK_WINDOW(w->window));
    else if (what == "Maximize")
        gtk_window_maximize(GTK_WINDOW(w->window));
    else if (what == "Fullscreen")
        gtk_window_fullscreen(GTK_WINDOW(w->window));
    else if (what == "CloseWindow")
        gtk_window_close(GTK_WINDOW(w->window));
    else if (what == "Hide")
        gtk_widget_hide(w->window);
    else if (what == "About")
        gtk_show_about_dialog(GTK_WINDOW(w->window), "program-name", shell.context().config.product_name.c_str(),
            "version", shell.context().config.version.c_str(), "logo-icon-name", "com.caldora.app", nullptr);
}

// Holds copies of the strings rather than a pointer to the MenuRes, so a rendered widget can still
// handle a click after its item has been closed or changed. The Shell has to outlive the widget.
struct ClickData {
    Shell* shell;
    std::string owner;
    std::string id;
    std::string predefined;
};

GtkWidget* render_menu(Shell& shell, MenuRes const& menu);

// Builds the widget for one item, or returns null if the id does not resolve, in which case
// render_menu() leaves it out. The two functions call each other to build nested submenus.
GtkWidget* render_item(Shell& shell, std::uint32_t rid)
{
    auto item = shell.resource<MenuRes>(rid);
    if (!item)
        return nullptr;
    if (item->kind == "Predefined" && item->predefined == "Separator")
        return gtk_separator_menu_item_new();
    GtkWidget* widget = item->kind == "Check" ? gtk_check_menu_item_new_with_label(item->text.c_str())
                                              : gtk_menu_item_new_with_label(item->text.c_str());
    // This must come before the "activate" handler is connected. Setting a check item active emits
    // "activate" itself, so with the handler in place every render of a checked item would send
    // the page a click that nobody made.
    if (item->kind == "Check")
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item->checked);
    gtk_widget_set_sensitive(widget, item->enabled);
    // An item that opens a submenu returns before the handler is connected, so opening it sends no
    // click event.
    if (item->kind == "Submenu" || item->kind == "Menu") {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), render_menu(shell, *item));
        return widget;
    }
    auto* data = new ClickData { &shell, item->owner, item->id, item->kind == "Predefined" ? item->predefined : "" };
    // The closure's destroy notifier frees the data when the widget is finalized or the handler is
    // disconnected. Nothing else may delete it.
    g_signal_connect_data(widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
        auto* d = static_cast<ClickData*>(p);
        if (!d->predefined.empty())
            predefined_action(*d->shell, d->owner, d->predefined);
        else
            emit_click(*d->shell, d->owner, d->id);
    }), data, +[](gpointer p, GClosure*) { delete static_cast<ClickData*>(p); }, static_cast<GConnectFlags>(0));
    return widget;
}

GtkWidget* render_menu(Shell& shell, MenuRes const& menu)
{
    // The result is a new floating widget that the caller has to own or destroy. Later changes to
    // the MenuRes do not reach it; it has to be rendered again.
    GtkWidget* widget = gtk_menu_new();
    for (auto rid : menu.items)
        if (GtkWidget* item = render_item(shell, rid))
            gtk_menu_shell_append(GTK_MENU_SHELL(widget), item);
    gtk_widget_show_all(widget);
    return widget;
}

Result<std::uint32_t> create_menu_item(Shell& shell, std::string const& owner, json const& spec);

// Adds existing items, given by resource id, and new ones, given as an object without a rid, which
// create_menu_item() builds first. Without a position the items go at the end.
Result<void> add_items(Shell& shell, MenuRes& menu, std::string const& owner, json const& items, std::optional<std::size_t> at)
{
    if (!items.is_array())
        return Error { "items must be a list" };
    // Every entry is resolved before the menu is touched, so one bad entry leaves the menu's list
    // as it was.
    std::vector<std::uint32_t> rids;
    for (auto const& item : items) {
        std::uint32_t rid = rid_of(item);
        if (!rid && item.is_object())
            rid = TRY(create_menu_item(shell, owner, item));
        if (!rid || !shell.resource<MenuRes>(rid))
            return Error { "unknown menu item" };
        rids.push_back(rid);
    }
    // The position is capped at the current length: 9 in a menu of three items becomes 3. The new
    // items go in as one block, so prepending a and b to a menu holding c gives a, b, c.
    std::size_t pos = at ? std::min(*at, menu.items.size()) : menu.items.size();
    menu.items.insert(menu.items.begin() + static_cast<long>(pos), rids.begin(), rids.end());
    return {};
}

// Turns a page's description into a registered MenuRes. Nested "items" pass through add_items(),
// which calls back here, so a whole tree is built from one call and the children are registered
// before their parent.
Result<std::uint32_t> create_menu_item(Shell& shell, std::string const& owner, json const& spec)
{
    json const& o = call_options(spec);
    auto item = std::make_shared<MenuRes>();
    // A kind given beside the options wins over one inside them, and with neither the item is a
    // plain MenuItem.
    item->kind = spec.value("kind", o.value("kind", std::string("MenuItem")));
    static std::set<std::string> const kinds = { "Menu", "Submenu", "MenuItem", "Check", "Icon", "Predefined" };
    if (!kinds.contains(item->kind))
        return Error { "unknown menu item kind " + item->kind };
    item->owner = owner;
    item->text = optional_string(o, "text").value_or("");
    item->enabled = optional_bool(o, "enabled").value_or(true);
    item->checked = optional_bool(o, "checked").value_or(false);
    item->accelerator = optional_string(o, "accelerator").value_or("");
    if (item->kind == "Predefined") {
        // Both sides of the conditional yield a temporary, and binding it to a const reference
        // keeps it alive for the rest of the block. The item may be a name, "Copy", or an object
        // whose first key is the name, so {"About": {}} gives "About".
        json const& what = o.contains("item") ? o["item"] : json();
        if (what.is_string())
            item->predefined = what.get<std::string>();
        else if (what.is_object() && !what.empty())
            item->predefined = what.begin().key();
        // Without a text of its own the item is labelled with its predefined name, so "Copy" is
        // shown as Copy.
        if (item->text.empty())
            item->text = item->predefined;
    }
    if (o.contains("icon") && !o["icon"].is_null()) {
        auto icon = TRY(icon_argument(shell, o["icon"]));
        item->icon = shell.add_resource(icon);
    }
    if (o.contains("items"))
        TRY(add_items(shell, *item, owner, o["items"], std::nullopt));
    // The item is registered before its id is set because the id defaults to the resource id: an
    // item stored as 12 without an id of its own gets "12", and its click events carry that
    // string.
    auto rid = shell.add_resource(item);
    item->id = optional_string(o, "id").value_or(std::to_string(rid));
    return rid;
}

std::shared_ptr<MenuRes> menu_of(Shell& shell, json const& args) { return shell.resource<MenuRes>(rid_of(args.value("rid", json()))); }

// Page menus shown elsewhere (tray icons) are rendered again after each change.
void rerender_trays(Shell& shell);

// Searches depth first, testing each item before its children, so the first match in menu order
// wins when ids repeat. The starting menu itself is not tested. rid_out is written only on a
// match.
std::shared_ptr<MenuRes> find_by_id(Shell& shell, MenuRes const& menu, std::string const& id, std::uint32_t& rid_out)
{
    for (auto rid : menu.items) {
        auto item = shell.resource<MenuRes>(rid);
        if (!item)
            continue;
        if (item->id == id) {
            rid_out = rid;
            return item;
        }
        if (auto found = find_by_id(shell, *item, id, rid_out))
            return found;
    }
    return nullptr;
}

// ---- tray ----

bool status_notifier_host_present()
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return false;
    // Asks the session bus whether anyone owns the watcher name. The call is synchronous and can
    // hold up the calling thread for as long as its 5000 ms timeout. A missing bus or a failed
    // call counts as no host.
    GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    if (!owner)
        return false;
    gboolean has = FALSE;
    g_variant_get(owner, "(b)", &has);
    g_variant_unref(owner);
    return has;
}

// Whether the desktop shows tray icons at all: a StatusNotifier host, or an XEmbed system tray.
bool tray_host_present()
{
    if (status_notifier_host_present())
        return true;
#ifdef GDK_WINDOWING_X11
    // A build with X11 support can still run on another backend such as Wayland, so the display's
    // type is checked at run time before any X call.
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display)) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        int const screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
        G_GNUC_END_IGNORE_DEPRECATIONS
        std::string const selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
        // An XEmbed tray announces itself by owning a selection named after its screen, such as
        // _NET_SYSTEM_TRAY_S0 for screen 0. No owner means no tray.
        return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) != None;
    }
#endif
    return false;
}

// Resource ids of the trays in order of creation, for the code that has to visit them all.
std::vector<std::uint32_t>& tray_rids()
{
    static std::vector<std::uint32_t> rids;
    return rids;
}

// Brings the shown icon in line with the TrayRes. It pushes everything each time instead of
// working out what changed, so callers only set fields and then call it.
void apply_tray(Shell& shell, TrayRes& tray)
{
    auto image = tray.icon ? shell.resource<ImageRes>(tray.icon) : nullptr;
    if (!image)
        image = default_icon();
    if (tray.rendered) {
        gtk_widget_destroy(tray.rendered);
        tray.rendered = nullptr;
    }
    // The menu is looked up by id and rendered anew on each call, which is how edits to a page
    // menu reach the tray.
    auto menu = tray.menu ? shell.resource<MenuRes>(tray.menu) : nullptr;
    if (menu) {
        tray.rendered = render_menu(shell, *menu);
        g_object_ref_sink(tray.rendered);
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (tray.indicator) {
        // AppIndicator takes icons by file: write the pixels to the tray's own folder.
        static int counter = 0;
        // The counter gives each saved icon a new file name, so the indicator sees a changed name
        // instead of an old name with different pixels behind it. Earlier files stay in the folder
        // until the folder is removed.
        std::string const name = "tray-icon-" + std::to_string(++counter);
        if (image) {
            GdkPixbuf* pixbuf = pixbuf_of(*image);
            gdk_pixbuf_save(pixbuf, (tray.temp_dir / (name + ".png")).c_str(), "png", nullptr, nullptr);
            g_object_unref(pixbuf);
            app_indicator_set_icon_theme_path(tray.indicator, tray.temp_dir.c_str());
            app_indicator_set_icon_full(tray.indicator, name.c_str(), tray.tooltip.c_str());
        }
        // An indicator without a title takes the tooltip as its title.
        app_indicator_set_title(tray.indicator, tray.title.empty() ? tray.tooltip.c_str() : tray.title.c_str());
        // An indicator needs a menu in order to be shown, so a tray without one gets an empty
        // menu.
        if (!tray.rendered) {
            tray.rendered = gtk_menu_new();
            g_object_ref_sink(tray.rendered);
        }
        app_indicator_set_menu(tray.indicator, GTK_MENU(tray.rendered));
        app_indicator_set_status(tray.indicator, tray.visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    } else if (tray.status) {
        if (image) {
            GdkPixbuf* pixbuf = pixbuf_of(*image);
            gtk_status_icon_set_from_pixbuf(tray.status, pixbuf);
            g_object_unref(pixbuf);
        }
        gtk_status_icon_set_tooltip_text(tray.status, tray.tooltip.c_str());
        gtk_status_icon_set_title(tray.status, tray.title.c_str());
        gtk_status_icon_set_visible(tray.status, tray.visible);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void rerender_trays(Shell& shell)
{
    // Every tray is refreshed, whichever menu changed, because an edited item may sit deep inside
    // any tray's menu. Ids that no longer resolve are passed over.
    for (auto rid : tray_rids())
        if (auto tray = shell.resource<TrayRes>(rid))
            apply_tray(shell, *tray);
}

// Signal handlers keep the resource id rather than a pointer to the tray, so they look the tray up
// on each event and do nothing once it is closed.
struct TrayClick {
    Shell* shell;
    std::uint32_t rid;
};

void tray_event(Shell& shell, TrayRes& tray, char const* type)
{
    if (auto* w = shell.window(tray.owner))
        shell.emit_to(*w, "caldora://tray-event", json { { "id", tray.id }, { "type", type } });
}

// A fresh folder of our own inside `base`, for icon files.
Result<std::filesystem::path> private_folder_in(std::string const& base)
{
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    std::string t = base + "/caldora-tray-XXXXXX";
    // mkdtemp() overwrites the six X characters in place, so it needs a writable, null-terminated
    // buffer. For the base "/tmp" the result is "/tmp/caldora-tray-" plus six generated
    // characters. It also reports the failure if the base could not be created above.
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        return Error { "failed to create a folder in " + base };
    return std::filesystem::path(buf.data());
}

Result<json> create_tray(Shell& shell, std::string const& owner, json const& args)
{
    json const& o = call_options(args);
    auto tray = std::make_shared<TrayRes>();
    tray->owner = owner;
    tray->tooltip = optional_string(o, "tooltip").value_or("");
    tray->title = optional_string(o, "title").value_or("");
    tray->menu_on_left_click = optional_bool(o, "menuOnLeftClick").value_or(optional_bool(o, "showMenuOnLeftClick").value_or(true));
    if (o.contains("menu") && !o["menu"].is_null())
        tray->menu = rid_of(o["menu"]);
    if (o.contains("icon") && !o["icon"].is_null())
        tray->icon = shell.add_resource(TRY(icon_argument(shell, o["icon"])));
    // The page's folder is tried first, and if that fails, the system's temporary folder. If
    // neither works the tray is still created, with temp_dir empty.
    auto dir = private_folder_in(optional_string(o, "tempDirPath").value_or(std::filesystem::temp_directory_path().string()));
    if (!dir.ok())
        dir = private_folder_in(std::filesystem::temp_directory_path().string());
    if (dir.ok())
        tray->temp_dir = *dir;

    // As with menu items, registration comes first because the default id is made from the
    // resource id.
    auto const rid = shell.add_resource(tray);
    tray->id = optional_string(o, "id").value_or(std::to_string(rid));
    // Duplicates are turned away before any indicator or status icon exists, so a refused tray
    // never appears on the panel. The resource added just above is withdrawn again.
    if (trays_by_id().contains(tray->id)) {
        shell.close_resource(rid);
        return Error { "a tray icon with id `" + tray->id + "` already exists" };
    }
    // The choice is made once, here. A tray does not switch protocol if a host appears or goes
    // away later. The click handlers belong to the status icon alone; an indicator opens its menu
    // by itself.
    if (status_notifier_host_present()) {
        std::string const indicator_id = "com.caldora.app-" + tray->id;
        tray->indicator = app_indicator_new(indicator_id.c_str(), "com.caldora.app", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    } else {
        // No StatusNotifier host: the older system-tray protocol, shown where a tray exists.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        tray->status = gtk_status_icon_new();
        G_GNUC_END_IGNORE_DEPRECATIONS
        auto* click = new TrayClick { &shell, rid };
        // The three handlers share one TrayClick, but only this connection carries the notifier
        // that deletes it. Adding the same notifier to the others would free it more than once.
        g_signal_connect_data(tray->status, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer p) {
            auto* c = static_cast<TrayClick*>(p);
            auto t = c->shell->resource<TrayRes>(c->rid);
            if (!t)
                return;
            tray_event(*c->shell, *t, "Click");
            if (t->menu_on_left_click && t->rendered)
                gtk_menu_popup_at_pointer(GTK_MENU(t->rendered), nullptr);
        }), click, +[](gpointer p, GClosure*) { delete static_cast<TrayClick*>(p); }, static_cast<GConnectFlags>(0));
        // A double click arrives as an extra event after the ordinary presses, so the page also
        // gets Click events for it. Returning FALSE lets GTK go on to emit "activate" and
        // "popup-menu"; TRUE would stop both.
        g_signal_connect(tray->status, "button-press-event", G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer p) -> gboolean {
            auto* c = static_cast<TrayClick*>(p);
            if (event->type == GDK_2BUTTON_PRESS && event->button == 1)
                if (auto t = c->shell->resource<TrayRes>(c->rid))
                    tray_event(*c->shell, *t, "DoubleClick");
            return FALSE;
        }), click);
        g_signal_connect(tray->status, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer p) {
            auto* c = static_cast<TrayClick*>(p);
            if (auto t = c->shell->resource<TrayRes>(c->rid); t && t->rendered)
                gtk_menu_popup_at_pointer(GTK_MENU(t->rendered), nullptr);
        }), click);
    }
    trays_by_id()[tray->id] = rid;
    tray_rids().push_back(rid);
    apply_tray(shell, *tray);
    return json::array({ rid, tray->id });
}

// Takes the tray out of both registries and then closes the resource. The id entry goes first,
// since its key is read from the tray while that can still be looked up. The icon leaves the panel
// in ~TrayRes().
void close_tray(Shell& shell, std::uint32_t rid)
{
    if (auto tray = shell.resource<TrayRes>(rid))
        trays_by_id().erase(tray->id);
    std::erase(tray_rids(), rid);
    shell.close_resource(rid);
}

} // namespace

// Services that create an image reply with its resource id, which can then be used as the icon of
// a menu item or tray. The reading services take that id and copy the data out.
void register_image_service(Shell& shell)
{
    shell.add_service("plugin:image|new", [&shell](ServiceCall& call) {
        auto rgba = json_bytes(call.args.value("rgba", json()), "rgba");
        auto width = optional_number(call.args, "width").value_or(0);
        auto height = optional_number(call.args, "height").value_or(0);
        if (!rgba.ok())
            return call.reply(Error { rgba.error() });
        // A missing width or height has become 0 and is refused here. The byte count must match
        // exactly: 2 x 3 needs 24 bytes, and 23 or 25 give an error.
        if (width <= 0 || height <= 0 || rgba->size() != static_cast<std::size_t>(width * height * 4))
            return call.reply(Error { "rgba must hold width x height x 4 bytes" });
        auto image = std::make_shared<ImageRes>();
        image->rgba = std::move(*rgba);
        image->width = static_cast<int>(width);
        image->height = static_cast<int>(height);
        call.reply(json(shell.add_resource(image)));
    });
    shell.add_service("plugin:image|from_bytes", [&shell](ServiceCall& call) {
        auto bytes = json_bytes(call.args.value("bytes", json()), "bytes");
        if (!bytes.ok())
            return call.reply(Error { bytes.error() });
        auto image = image_from_bytes(*bytes);
        call.reply(image.ok() ? Result<json>(json(shell.add_resource(*image))) : Result<json>(Error { image.error() }));
    });
    shell.add_service("plugin:image|from_path", [&shell](ServiceCall& call) {
        auto path = require_string(call.args, "path");
        if (!path.ok())
            return call.reply(Error { path.error() });
        GError* error = nullptr;
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path->c_str(), &error);
        if (!pixbuf) {
            std::string message = "failed to read image " + *path + ": " + error->message;
            g_error_free(error);
            return call.reply(Error { message });
        }
        auto image = image_from_pixbuf(pixbuf);
        g_object_unref(pixbuf);
        call.reply(image.ok() ? Result<json>(json(shell.add_resource(*image))) : Result<json>(Error { image.error() }));
    });
    shell.add_service("plugin:image|rgba", [&shell](ServiceCall& call) {
        auto image = shell.resource<ImageRes>(rid_of(call.args.value("rid", json())));
        call.reply(image ? Result<json>(bytes_json(image->rgba)) : Result<json>(Error { "no image with this resource id" }));
    });
    shell.add_service("plugin:image|size", [&shell](ServiceCall& call) {
        auto image = shell.resource<ImageRes>(rid_of(call.args.value("rid", json())));
        call.reply(image ? Result<json>(json { { "width", image->width }, { "height", image->height } })
                         : Result<json>(Error { "no image with this resource id" }));
    });
    shell.add_service("plugin:app|default_window_icon", [&shell](ServiceCall& call) {
        auto image = default_icon();
        call.reply(image ? Result<json>(json(shell.add_resource(image))) : Result<json>(Error { "no window icon" }));
    });
}

void register_menu_tray_services(Shell& shell)
{
    shell.add_service("plugin:menu|new", [&shell](ServiceCall& call) {
        // The calling window's label becomes the owner, which decides where clicks on the item are
        // sent.
        auto rid = create_menu_item(shell, call.label, call.args);
        if (!rid.ok())
            return call.reply(Error { rid.error() });
        call.reply(menu_handle(*rid, *shell.resource<MenuRes>(*rid)));
    });
    // Translates the application's menu entries into the same description a page would send and
    // passes it to create_menu_item(). Clicks therefore reach the calling window as events under
    // the entry's id. Entries of a kind not matched below are left out.
    shell.add_service("plugin:menu|create_default", [&shell](ServiceCall& call) {
        // The application's own menu bar, as a page menu.
        std::function<json(std::vector<MenuEntry> const&)> items = [&](std::vector<MenuEntry> const& entries) {
            json out = json::array();
            for (auto const& e : entries) {
                if (e.kind == MenuKind::Separator)
                    out.push_back({ { "kind", "Predefined" }, { "item", "Separator" } });
                else if (e.kind == MenuKind::Submenu)
                    out.push_back({ { "kind", "Submenu" }, { "text", e.label }, { "items", items(e.items) } });
                else if (e.kind == MenuKind::Own)
                    out.push_back({ { "kind", "MenuItem" }, { "id", e.id }, { "text", e.label }, { "accelerator", e.accelerator } });
            }
            return out;
        };
        auto rid = create_menu_item(shell, call.label, json { { "kind", "Menu" }, { "items", items(application_menu()) } });
        if (!rid.ok())
            return call.reply(Error { rid.error() });
        call.reply(menu_handle(*rid, *shell.resource<MenuRes>(*rid)));
    });
    // Wraps a menu operation with the shared steps: look up the menu, run the operation, refresh
    // the trays, reply. Pass true for changes when the operation alters what a rendered menu
    // shows; otherwise trays go on showing the old state.
    auto edit = [&shell](char const* key, std::function<Result<json>(MenuRes&, ServiceCall&)> fn, bool changes) {
        // The handler runs long after this function has returned, so it takes copies of fn and
        // changes and only refers to the shell.
        shell.add_service(key, [&shell, fn, changes](ServiceCall& call) {
            auto menu = menu_of(shell, call.args);
            if (!menu)
                return call.reply(Error { "no menu item with this resource id" });
            auto result = fn(*menu, call);
            if (changes && result.ok())
                rerender_trays(shell);
            call.reply(std::move(result));
        });
    };
    edit("plugin:menu|append", [&shell](MenuRes& m, ServiceCall& c) -> Result<json> {
        TRY(add_items(shell, m, c.label, c.args.value("items", json::array()), std::nullopt));
        return json(nullptr);
    }, true);
    edit("plugin:menu|prepend", [&shell](MenuRes& m, ServiceCall& c) -> Result<json> {
        TRY(add_items(shell, m, c.label, c.args.value("items", json::array()), 0));
        return json(nullptr);
    }, true);
    edit("plugin:menu|insert", [&shell](MenuRes& m, ServiceCall& c) -> Result<json> {
        // A missing position means the end, and a negative one becomes 0. Positions beyond the end
        // are capped in add_items().
        auto position = optional_number(c.args, "position").value_or(static_cast<double>(m.items.size()));
        TRY(add_items(shell, m, c.label, c.args.value("items", json::array()), static_cast<std::size_t>(std::max(0.0, position))));
        return json(nullptr);
    }, true);
    edit("plugin:menu|remove", [](MenuRes& m, ServiceCall& c) -> Result<json> {
        auto const rid = rid_of(c.args.value("item", json()));
        // Removes every occurrence of the item from this menu. The item stays registered, so the
        // page can add it again elsewhere.
        std::erase(m.items, rid);
        return json(nullptr);
    }, true);
    edit("plugin:menu|remove_at", [&shell](MenuRes& m, ServiceCall& c) -> Result<json> {
        auto position = static_cast<std::size_t>(optional_number(c.args, "position").value_or(-1));
        // A position past the end changes nothing and replies null; otherwise the reply is the
        // handle of the item taken out.
        if (position >= m.items.size())
            return json(nullptr);
        auto const rid = m.items[position];
        m.items.erase(m.items.begin() + static_cast<long>(position));
        auto item = shell.resource<MenuRes>(rid);
        return item ? menu_handle(rid, *item) : json(nullptr);
    }, true);
    edit("plugin:menu|items", [&shell](MenuRes& m, ServiceCall&) -> Result<json> {
        json out = json::array();
        for (auto rid : m.items)
            if (auto item = shell.resource<MenuRes>(rid))
                out.push_back(menu_handle(rid, *item));
        return out;
    }, false);
    edit("plugin:menu|get", [&shell](MenuRes& m, ServiceCall& c) -> Result<json> {
        std::uint32_t rid = 0;
        auto item = find_by_id(shell, m, optional_string(c.args, "id").value_or(""), rid);
        return item ? menu_handle(rid, *item) : json(nullptr);
    }, false);
    edit("plugin:menu|text", [](MenuRes& m, ServiceCall&) -> Result<json> { return json(m.text); }, false);
    edit("plugin:menu|set_text", [](MenuRes& m, ServiceCall& c) -> Result<json> {
        m.text = TRY(require_string(c.args, "text"));
        return json(nullptr);
    }, true);
    edit("plugin:menu|is_enabled", [](MenuRes& m, ServiceCall&) -> Result<json> { return json(m.enabled); }, false);
    edit("plugin:menu|set_enabled", [](MenuRes& m, ServiceCall& c) -> Result<json> {
        m.enabled = optional_bool(c.args, "enabled").value_or(true);
        return json(nullptr);
    }, true);
    edit("plugin:menu|is_checked", [](MenuRes& m, ServiceCall&) -> Result<json> { return json(m.checked); }, false);
    edit("plugin:menu|set_checked", [](MenuRes& m, ServiceCall& c) -> Result<json> {
        m.checked = optional_bool(c.args, "checked").value_or(false);
        return json(nullptr);
    }, true);
    edit("plugin:menu|set_accelerator", [](MenuRes& m, ServiceCall& c) -> Result<json> {
        m.accelerator = optional_string(c.args, "accelerator").value_or("");
        return json(nullptr);
    }, true);
    edit("plugin:menu|set_icon", [&shell](MenuRes& m, ServiceCall& c) -> Result<json> {
        json const icon = c.args.value("icon", json());
        m.icon = icon.is_null() ? 0 : shell.add_resource(TRY(icon_argument(shell, icon)));
        return json(nullptr);
    }, true);
    edit("plugin:menu|popup", [&shell](MenuRes& m, ServiceCall& c) -> Result<json> {
        // Each pop-up gets its own widget, which is destroyed after use. The reply goes out once
        // the menu has been shown, and the user's choice follows later as a click event.
        GtkWidget* widget = render_menu(shell, m);
        auto label = optional_string(c.args, "window").value_or(c.label);
        if (auto* w = shell.window(label))
            gtk_menu_attach_to_widget(GTK_MENU(widget), w->window, nullptr);
        // GTK closes the menu before it activates the chosen item. Destroying the widget right
        // here would take the item away before its click is handled, so that waits until the main
        // loop is idle.
        g_signal_connect(widget, "deactivate", G_CALLBACK(+[](GtkMenuShell* menu, gpointer) {
            g_idle_add(+[](gpointer w) -> gboolean {
                gtk_widget_destroy(GTK_WIDGET(w));
                return G_SOURCE_REMOVE;
            }, menu);
        }), nullptr);
        gtk_menu_popup_at_pointer(GTK_MENU(widget), nullptr);
        return json(nullptr);
    }, false);
    // The application's menu bar is fixed for the life of the process; page menus are shown in
    // tray icons and as pop-ups.
    for (char const* key : { "plugin:menu|set_as_app_menu", "plugin:menu|set_as_window_menu" })
        edit(key, [key](MenuRes&, ServiceCall&) -> Result<json> {
            // Keeping the bare pointer is fine because key points at a string literal, which lasts
            // as long as the process.
            return Error { std::string(key) + ": the application's menu bar is fixed and cannot be replaced" };
        }, false);
    // macOS-only: accepted and nothing to do.
    for (char const* key : { "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_windows_menu_for_nsapp" })
        shell.add_service(key, [](ServiceCall& call) { call.reply(json(nullptr)); });

    shell.add_service("plugin:tray|new", [&shell](ServiceCall& call) { call.reply(create_tray(shell, call.label, call.args)); });
    // A window's tray icons act on that window, so they go with it.
    shell.on_window_closed([&shell](std::string const& label) {
        // Walks a copy of the list, because close_tray() erases from the original and would
        // invalidate the loop's iterators.
        for (auto rid : std::vector<std::uint32_t>(tray_rids()))
            if (auto tray = shell.resource<TrayRes>(rid); tray && tray->owner == label)
                close_tray(shell, rid);
    });
    // Whether a tray icon would show: a window hidden to the tray needs one to come back.
    shell.add_service("plugin:tray|host_present", [](ServiceCall& call) { call.reply(json(tray_host_present())); });
    shell.add_service("plugin:tray|get_by_id", [](ServiceCall& call) {
        auto id = optional_string(call.args, "id").value_or("");
        auto it = trays_by_id().find(id);
        call.reply(it == trays_by_id().end() ? json(nullptr) : json(it->second));
    });
    shell.add_service("plugin:tray|remove_by_id", [&shell](ServiceCall& call) {
        auto id = optional_string(call.args, "id").value_or("");
        // The resource id is passed by value, so it stays valid when close_tray() erases the very
        // map entry it was read from.
        if (auto it = trays_by_id().find(id); it != trays_by_id().end())
            close_tray(shell, it->second);
        call.reply(json(nullptr));
    });
    // The tray counterpart of edit: fn changes fields of the TrayRes, and apply_tray() then puts
    // them on the panel. If fn fails, the error is returned and the shown icon is not refreshed.
    auto tray_op = [&shell](char const* key, std::function<Result<void>(TrayRes&, json const&)> fn) {
        shell.add_service(key, [&shell, fn](ServiceCall& call) {
            auto tray = shell.resource<TrayRes>(rid_of(call.args.value("rid", json())));
            if (!tray)
                return call.reply(Error { "no tray icon with this resource id" });
            auto result = fn(*tray, call.args);
            if (!result.ok())
                return call.reply(Error { result.error() });
            apply_tray(shell, *tray);
            call.reply(json(nullptr));
        });
    };
    tray_op("plugin:tray|set_icon", [&shell](TrayRes& t, json const& a) -> Result<void> {
        json const icon = a.value("icon", json());
        // A null or missing icon resets the field to 0, which brings back the default icon.
        t.icon = icon.is_null() ? 0 : shell.add_resource(TRY(icon_argument(shell, icon)));
        return {};
    });
    tray_op("plugin:tray|set_menu", [](TrayRes& t, json const& a) -> Result<void> {
        // A missing or null menu becomes 0 and so detaches the current one.
        t.menu = rid_of(a.value("menu", json()));
        return {};
    });
    tray_op("plugin:tray|set_tooltip", [](TrayRes& t, json const& a) -> Result<void> {
        t.tooltip = optional_string(a, "tooltip").value_or("");
        return {};
    });
    tray_op("plugin:tray|set_title", [](TrayRes& t, json const& a) -> Result<void> {
        t.title = optional_string(a, "title").value_or("");
        return {};
    });
    tray_op("plugin:tray|set_visible", [](TrayRes& t, json const& a) -> Result<void> {
        t.visible = optional_bool(a, "visible").value_or(true);
        return {};
    });
    tray_op("plugin:tray|set_show_menu_on_left_click", [](TrayRes& t, json const& a) -> Result<void> {
        // "onLeft" takes precedence over "showMenuOnLeftClick", and with neither the menu opens on
        // a left click. Only the status icon's "activate" handler reads this setting.
        t.menu_on_left_click = optional_bool(a, "onLeft").value_or(optional_bool(a, "showMenuOnLeftClick").value_or(true));
        return {};
    });
    tray_op("plugin:tray|set_temp_dir_path", [](TrayRes& t, json const& a) -> Result<void> {
        auto path = optional_string(a, "path");
        if (!path || path->empty())
            return {};
        // Our own folder inside the given one: only that is ever removed.
        auto dir = TRY(private_folder_in(*path));
        std::error_code ec;
        // The old folder goes only after the new one exists, so a failure above leaves the tray
        // with its working folder. The apply_tray() call in tray_op then writes the icon into the
        // new folder.
        std::filesystem::remove_all(t.temp_dir, ec);
        t.temp_dir = dir;
        return {};
    });
    // macOS-only: template icons.
    shell.add_service("plugin:tray|set_icon_as_template", [](ServiceCall& call) { call.reply(json(nullptr)); });
}

} // namespace caldora
