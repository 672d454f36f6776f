// The window and web-view services: editor windows, window queries and the granted window
// operations, printing and the inspector.
#include "shell/gtk/service_args.hpp"
#include "shell/gtk/shell.hpp"

namespace caldora {

namespace {

// Answers page calls about monitors, windows and web views by reading or changing GTK state on the
// main thread. Calls that concern one window go through window_command, which finds the window and
// replies with whatever the given function returns; flag and op wrap it again for yes/no queries
// and for operations that answer null. Window and monitor geometry comes from GTK in logical
// pixels and is multiplied by the scale factor before it is sent, so each new geometry query has
// to do the same. Creating a window is left to Shell::create_window, with the optional settings
// applied afterwards.
json monitor_json(GdkMonitor* monitor)
{
    // Lets callers pass a lookup's result straight in: no monitor becomes JSON null.
    if (!monitor)
        return nullptr;
    GdkRectangle geo;
    GdkRectangle work;
    gdk_monitor_get_geometry(monitor, &geo);
    gdk_monitor_get_workarea(monitor, &work);
    int const scale = gdk_monitor_get_scale_factor(monitor);
    char const* model = gdk_monitor_get_model(monitor);
    // At scale 2, a monitor of 1920x1080 at (1920, 0) is reported as 3840x2160 at (3840, 0). The
    // name is null when GDK knows no model.
    return json { { "name", model ? json(model) : json(nullptr) },
        { "size", { { "width", geo.width * scale }, { "height", geo.height * scale } } },
        { "position", { { "x", geo.x * scale }, { "y", geo.y * scale } } },
        { "workArea",
            { { "position", { { "x", work.x * scale }, { "y", work.y * scale } } },
                { "size", { { "width", work.width * scale }, { "height", work.height * scale } } } } },
        { "scaleFactor", scale } };
}

GdkWindowState window_state(GtkWidget* w)
{
    // A widget that is not realized has no GdkWindow yet; the empty state makes each flag tested
    // on it read as false.
    GdkWindow* gdk = gtk_widget_get_window(w);
    return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

int scale_of(GtkWidget* w) { return gtk_widget_get_scale_factor(w); }

// The window a call acts on: the "label" argument, else the calling window.
ShellWindow* target_window(Shell& shell, ServiceCall const& call)
{
    auto label = optional_string(call.args, "label");
    // An empty label counts as absent. The label may name a window other than the caller's, and
    // the result is null when no window bears it.
    return shell.window(label && !label->empty() ? *label : call.label);
}

using WindowFn = std::function<Result<json>(Shell&, ShellWindow&, json const&)>;

// The window is looked up on each call, not when the service is registered, so a call for a window
// destroyed since gets an error instead of a stale pointer.
void window_command(Shell& shell, std::string const& key, WindowFn fn)
{
    shell.add_service(key, [&shell, fn](ServiceCall& call) {
        auto* w = target_window(shell, call);
        if (!w)
            return call.reply(Error { "window not found" });
        call.reply(fn(shell, *w, call.args));
    });
}

// The label is read from args itself, the other settings from the object call_options returns. A
// missing setting falls back to the default given here, so only the label is required.
Result<json> create_editor_window(Shell& shell, json const& args)
{
    json const& o = call_options(args);
    auto label = TRY(require_string(args, "label"));
    std::string const url = optional_string(o, "url").value_or("index.html");
    double const width = optional_number(o, "width").value_or(1400);
    double const height = optional_number(o, "height").value_or(900);
    std::string const background = optional_string(o, "backgroundColor").value_or("#F5F8F3");
    bool const center = optional_bool(o, "center").value_or(false);
    std::string const title = optional_string(o, "title").value_or("");
    // create_window refuses an empty, duplicate or malformed label and addresses outside the
    // application. When it returns, the page load has begun and the window is shown, so the
    // settings below change a live window.
    auto* w = TRY(shell.create_window(label, url, width, height, background, center, title));
    if (optional_bool(o, "visible") == false)
        gtk_widget_hide(w->window);
    // Comparing the optional itself makes only an explicit false count: an absent value is not
    // equal to false and leaves the window resizable.
    if (optional_bool(o, "resizable") == false)
        gtk_window_set_resizable(GTK_WINDOW(w->window), FALSE);
    if (optional_bool(o, "decorations") == false)
        gtk_window_set_decorated(GTK_WINDOW(w->window), FALSE);
    if (optional_bool(o, "focus") != false)
        gtk_window_present(GTK_WINDOW(w->window));
    return json { { "label", w->label } };
}

} // namespace

void register_window_services(Shell& shell)
{
    // Queries.
    shell.add_service("plugin:window|get_all_windows", [&shell](ServiceCall& call) {
        json labels = json::array();
        // Labels come in the order the windows were created, as create_window appends to the list.
        for (auto* w : shell.windows())
            labels.push_back(w->label);
        call.reply(labels);
    });
    shell.add_service("plugin:window|available_monitors", [](ServiceCall& call) {
        GdkDisplay* display = gdk_display_get_default();
        json out = json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            out.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        call.reply(out);
    });
    shell.add_service("plugin:window|primary_monitor", [](ServiceCall& call) {
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* m = gdk_display_get_primary_monitor(display);
        // GDK returns null when no monitor is marked as primary; the first one then stands in.
        call.reply(monitor_json(m ? m : gdk_display_get_monitor(display, 0)));
    });
    shell.add_service("plugin:window|monitor_from_point", [](ServiceCall& call) {
        // A missing coordinate counts as 0, and a fraction is cut off towards zero.
        int const x = static_cast<int>(optional_number(call.args, "x").value_or(0));
        int const y = static_cast<int>(optional_number(call.args, "y").value_or(0));
        GdkDisplay* display = gdk_display_get_default();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkMonitor* m = gdk_display_get_monitor(display, i);
            GdkRectangle geo;
            gdk_monitor_get_geometry(m, &geo);
            int const s = gdk_monitor_get_scale_factor(m);
            // The point is in physical pixels, so the monitor's edges are scaled to match. The far
            // edges are excluded so that neighbours do not both match: with geo.x 0, width 1920
            // and s 2, x from 0 to 3839 is inside and 3840 is not.
            if (x >= geo.x * s && x < (geo.x + geo.width) * s && y >= geo.y * s && y < (geo.y + geo.height) * s)
                return call.reply(monitor_json(m));
        }
        call.reply(json(nullptr));
    });
    shell.add_service("plugin:window|cursor_position", [](ServiceCall& call) {
        GdkDisplay* display = gdk_display_get_default();
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        int x = 0;
        int y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        call.reply(json { { "x", x }, { "y", y } });
    });
    window_command(shell, "plugin:window|current_monitor", [](Shell&, ShellWindow& w, json const&) -> Result<json> {
        GdkWindow* gdk = gtk_widget_get_window(w.window);
        // Before the window is realized there is no GdkWindow to place on a monitor, so the answer
        // is null.
        if (!gdk)
            return json(nullptr);
        return monitor_json(gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk));
    });
    window_command(shell, "plugin:window|scale_factor", [](Shell&, ShellWindow& w, json const&) -> Result<json> {
        return json(static_cast<double>(scale_of(w.window)));
    });
    window_command(shell, "plugin:window|inner_position", [](Shell&, ShellWindow& w, json const&) -> Result<json> {
        int x = 0;
        int y = 0;
        // Without a GdkWindow the position stays (0, 0) and no error is reported.
        if (GdkWindow* gdk = gtk_widget_get_window(w.window))
            gdk_window_get_origin(gdk, &x, &y);
        int const s = scale_of(w.window);
        return json { { "x", x * s }, { "y", y * s } };
    });
    window_command(shell, "plugin:window|outer_position", [](Shell&, ShellWindow& w, json const&) -> Result<json> {
        // Frame extents take in the window manager's decorations, unlike the origin used by
        // inner_position. The zeros are the answer while there is no GdkWindow.
        GdkRectangle frame { 0, 0, 0, 0 };
        if (GdkWindow* gdk = gtk_widget_get_window(w.window))
            gdk_window_get_frame_extents(gdk, &frame);
        int const s = scale_of(w.window);
        return json { { "x", frame.x * s }, { "y", frame.y * s } };
    });
    window_command(shell, "plugin:window|inner_size", [](Shell&, ShellWindow& w, json const&) -> Result<json> {
        int width = 0;
        int height = 0;
        // These are the units gtk_window_resize takes, so a size read here can go back through
        // set_size as "Physical": at scale 2, 700x450 is sent as 1400x900 and divided back to
        // 700x450.
        gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
        int const s = scale_of(w.window);
        return json { { "width", width * s }, { "height", height * s } };
    });
    window_command(shell, "plugin:window|outer_size", [](Shell&, ShellWindow& w, json const&) -> Result<json> {
        GdkRectangle frame { 0, 0, 0, 0 };
        if (GdkWindow* gdk = gtk_widget_get_window(w.window))
            gdk_window_get_frame_extents(gdk, &frame);
        int const s = scale_of(w.window);
        return json { { "width", frame.width * s }, { "height", frame.height * s } };
    });
    // fn is copied into the stored handler, which outlives this registering function and its
    // locals.
    auto flag = [&shell](char const* key, std::function<bool(ShellWindow&)> fn) {
        window_command(shell, key, [fn](Shell&, ShellWindow& w, json const&) -> Result<json> { return json(fn(w)); });
    };
    flag("plugin:window|is_always_on_top", [](ShellWindow& w) { return (window_state(w.window) & GDK_WINDOW_STATE_ABOVE) != 0; });
    flag("plugin:window|is_closable", [](ShellWindow& w) { return gtk_window_get_deletable(GTK_WINDOW(w.window)) != 0; });
    flag("plugin:window|is_decorated", [](ShellWindow& w) { return gtk_window_get_decorated(GTK_WINDOW(w.window)) != 0; });
    flag("plugin:window|is_enabled", [](ShellWindow& w) { return gtk_widget_get_sensitive(w.window) != 0; });
    flag("plugin:window|is_focused", [](ShellWindow& w) { return gtk_window_is_active(GTK_WINDOW(w.window)) != 0; });
    flag("plugin:window|is_fullscreen", [](ShellWindow& w) { return (window_state(w.window) & GDK_WINDOW_STATE_FULLSCREEN) != 0; });
    // Answered from the resizable property, in step with internal_toggle_maximize, which does
    // nothing to a window of fixed size.
    flag("plugin:window|is_maximizable", [](ShellWindow& w) { return gtk_window_get_resizable(GTK_WINDOW(w.window)) != 0; });
    flag("plugin:window|is_maximized", [](ShellWindow& w) { return gtk_window_is_maximized(GTK_WINDOW(w.window)) != 0; });
    // A constant: the window is not consulted, though the call still fails if the label matches
    // none.
    flag("plugin:window|is_minimizable", [](ShellWindow&) { return true; });
    flag("plugin:window|is_minimized", [](ShellWindow& w) { return (window_state(w.window) & GDK_WINDOW_STATE_ICONIFIED) != 0; });
    flag("plugin:window|is_resizable", [](ShellWindow& w) { return gtk_window_get_resizable(GTK_WINDOW(w.window)) != 0; });
    // This is the widget's own flag, so a minimized window still counts as visible; only hiding it
    // turns the answer to false.
    flag("plugin:window|is_visible", [](ShellWindow& w) { return gtk_widget_get_visible(w.window) != 0; });
    window_command(shell, "plugin:window|title", [](Shell&, ShellWindow& w, json const&) -> Result<json> {
        char const* t = gtk_window_get_title(GTK_WINDOW(w.window));
        return json(t ? t : "");
    });
    window_command(shell, "plugin:window|theme", [](Shell&, ShellWindow&, json const&) -> Result<json> {
        gboolean prefer_dark = FALSE;
        gchar* theme = nullptr;
        // Both settings are read in one call whose list ends with nullptr. The theme name is a
        // copy owned by this handler, hence the g_free once the search below is done.
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
        // Either sign is enough: the preference for dark, or a theme name holding "-dark", such as
        // "Adwaita-dark". The search is case-sensitive.
        bool const dark = prefer_dark || (theme && std::string_view(theme).find("-dark") != std::string_view::npos);
        g_free(theme);
        return json(dark ? "dark" : "light");
    });

    // Operations.
    auto op = [&shell](char const* key, std::function<void(ShellWindow&, json const&)> fn) {
        window_command(shell, key, [fn](Shell&, ShellWindow& w, json const& args) -> Result<json> {
            fn(w, args);
            return json(nullptr);
        });
    };
    op("plugin:window|show", [](ShellWindow& w, json const&) { gtk_widget_show(w.window); });
    op("plugin:window|hide", [](ShellWindow& w, json const&) { gtk_widget_hide(w.window); });
    op("plugin:window|maximize", [](ShellWindow& w, json const&) { gtk_window_maximize(GTK_WINDOW(w.window)); });
    op("plugin:window|internal_toggle_maximize", [](ShellWindow& w, json const&) {
        // A window of fixed size is left as it is, and the page still gets null.
        if (!gtk_window_get_resizable(GTK_WINDOW(w.window)))
            return;
        if (gtk_window_is_maximized(GTK_WINDOW(w.window)))
            gtk_window_unmaximize(GTK_WINDOW(w.window));
        else
            gtk_window_maximize(GTK_WINDOW(w.window));
    });
    op("plugin:window|set_focus", [](ShellWindow& w, json const&) {
        // A window hidden earlier has to be visible again before it can be raised and focused.
        gtk_widget_show(w.window);
        gtk_window_present(GTK_WINDOW(w.window));
    });
    op("plugin:window|center", [](ShellWindow& w, json const&) {
        GdkWindow* gdk = gtk_widget_get_window(w.window);
        // The GdkWindow tells which monitor the window is on; without it there is no area to
        // centre in.
        if (!gdk)
            return;
        GdkRectangle area;
        gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk), &area);
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
        // Everything here is in logical pixels, so no scaling is needed. For a work area of
        // 1920x1050 at (0, 30) and a window of 1400x900, the new position is (260, 105).
        gtk_window_move(GTK_WINDOW(w.window), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    });
    // The page closing its own window is not asked again.
    op("plugin:window|close", [](ShellWindow& w, json const&) {
        // Must be set before gtk_window_close: the delete-event handler in create_window lets the
        // window go when it sees this flag, and would otherwise send a listening page another
        // close request.
        w.closing = true;
        gtk_window_close(GTK_WINDOW(w.window));
    });
    // Destroying the widget runs window_destroyed, which frees the ShellWindow, so w must not be
    // touched after this call. The close handler is not consulted on this path.
    op("plugin:window|destroy", [](ShellWindow& w, json const&) { gtk_widget_destroy(w.window); });
    op("plugin:window|set_decorations", [](ShellWindow& w, json const& a) {
        gtk_window_set_decorated(GTK_WINDOW(w.window), optional_bool(a, "value").value_or(true));
    });
    op("plugin:window|set_simple_fullscreen", [](ShellWindow& w, json const& a) {
        // A missing value leaves fullscreen, whereas set_decorations above takes a missing value
        // as true.
        if (optional_bool(a, "value").value_or(false))
            gtk_window_fullscreen(GTK_WINDOW(w.window));
        else
            gtk_window_unfullscreen(GTK_WINDOW(w.window));
    });
    window_command(shell, "plugin:window|set_size", [](Shell&, ShellWindow& w, json const& a) -> Result<json> {
        // {width, height} in logical pixels, or {value: {width, height}, type?: "Physical"}.
        json const& v = a.contains("value") && a["value"].is_object() ? a["value"] : a;
        auto width = optional_number(v, "width");
        auto height = optional_number(v, "height");
        if (!width || !height || *width <= 0 || *height <= 0)
            return Error { "set_size needs a positive width and height" };
        // The type is read beside "value", not inside it. With "Physical" at scale 2, 1401x900
        // becomes 700x450 as the cast drops the fraction; any other type is used undivided.
        double const divide = a.value("type", "") == "Physical" ? scale_of(w.window) : 1;
        gtk_window_resize(GTK_WINDOW(w.window), static_cast<int>(*width / divide), static_cast<int>(*height / divide));
        return json(nullptr);
    });
    op("plugin:window|start_dragging", [](ShellWindow& w, json const&) {
        GdkDisplay* display = gdk_display_get_default();
        // The request arrives as a page message without GTK's press event, so the pointer's
        // position is queried here and GDK_CURRENT_TIME takes the place of the event's time. The 1
        // is the primary mouse button.
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        int x = 0;
        int y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(GTK_WINDOW(w.window), 1, x, y, GDK_CURRENT_TIME);
    });
    shell.add_service("plugin:window|create", [&shell](ServiceCall& call) { call.reply(create_editor_window(shell, call.args)); });

    // Web views: each window holds exactly one.
    shell.add_service("plugin:webview|create_webview_window", [&shell](ServiceCall& call) {
        call.reply(create_editor_window(shell, call.args));
    });
    shell.add_service("plugin:webview|create_webview", [](ServiceCall& call) {
        call.reply(Error { "each window holds exactly one web view here; open a new window with create_webview_window" });
    });
    shell.add_service("plugin:webview|get_all_webviews", [&shell](ServiceCall& call) {
        json out = json::array();
        // A view has no label of its own, so both fields carry its window's label.
        for (auto* w : shell.windows())
            out.push_back({ { "label", w->label }, { "windowLabel", w->label } });
        call.reply(out);
    });
    window_command(shell, "plugin:webview|webview_position", [](Shell&, ShellWindow&, json const&) -> Result<json> {
        return json { { "x", 0 }, { "y", 0 } }; // the web view fills its window's content area
    });
    window_command(shell, "plugin:webview|webview_size", [](Shell&, ShellWindow& w, json const&) -> Result<json> {
        GtkAllocation a;
        // Measured on the view, not on the window, so anything else the window shows around the
        // page is left out.
        gtk_widget_get_allocation(GTK_WIDGET(w.view), &a);
        int const s = scale_of(w.window);
        return json { { "width", a.width * s }, { "height", a.height * s } };
    });
    window_command(shell, "plugin:webview|internal_toggle_devtools", [](Shell&, ShellWindow& w, json const&) -> Result<json> {
        // The inspector is off until the page asks for it (no "Inspect Element" by default).
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(w.view), TRUE);
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(w.view);
        // The inspector has a web view of its own only while it exists, which makes this the test
        // for whether it is open. The setting enabled above stays on after closing.
        if (webkit_web_inspector_get_web_view(inspector))
            webkit_web_inspector_close(inspector);
        else
            webkit_web_inspector_show(inspector);
        return json(nullptr);
    });
    window_command(shell, "plugin:webview|print", [](Shell&, ShellWindow& w, json const&) -> Result<json> {
        WebKitPrintOperation* print = webkit_print_operation_new(w.view);
        // Returns only when the dialog is closed. Its result is not passed on, so the page gets
        // null whether the writer printed or cancelled.
        webkit_print_operation_run_dialog(print, GTK_WINDOW(w.window));
        g_object_unref(print);
        return json(nullptr);
    });
}

} // namespace caldora
