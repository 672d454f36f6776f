#include "shell/gtk/shell.hpp"

#include "app/setup.hpp"
#include "common/http_client.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/runtime.hpp"
#include "common/text.hpp"
#include "platform/linux/linux_desktop.hpp"
#include "shell/asset_serving.hpp"
#include "shell/page_painting.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/page_script.hpp"
#include "shell/start_arguments.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>
#include <unistd.h>

namespace caldora {

namespace {

constexpr auto kTarget = "caldora_lib";
constexpr std::string_view kAppOrigin = "caldora://app";

std::string random_nonce()
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        std::abort();
    return hex_encode(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes));
}

// Development builds (CALDORA_DEV_SERVER) load the page from the development server instead.
#ifdef CALDORA_DEV_SERVER
constexpr std::string_view kPageOrigin = CALDORA_DEV_SERVER;
#else
constexpr std::string_view kPageOrigin = kAppOrigin;
#endif

// The application's own content: pages of the application scheme (or of the development server
// in a development build).
bool is_app_content(char const* uri)
{
    std::string_view u = uri ? uri : "";
    return has_origin(u, kAppOrigin) || has_origin(u, kPageOrigin);
}

void send_reply(WebKitScriptMessageReply* reply, JSCContext* context, Result<json> const& result)
{
    json envelope = result.ok() ? json { { "ok", true }, { "value", result.value() } }
                                : json { { "ok", false }, { "error", result.error() } };
    std::string const text = dump_json(envelope);
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* window = static_cast<ShellWindow*>(data);
    auto* shell = static_cast<Shell*>(g_object_get_data(G_OBJECT(window->window), "caldora-shell"));
    shell->handle_message(*window, value, reply);
    return TRUE;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data)
{
    static_cast<Shell*>(data)->serve_scheme(request);
}

void open_externally(std::string const& uri)
{
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        log_warn(kTarget, "[window] failed to open link externally: " + std::string(error->message));
        g_error_free(error);
    }
}

// For the log: no query, fragment or user info, and not a whole data: URL.
std::string shown_uri(std::string_view uri)
{
    std::string out = redact_url(uri);
    if (out.size() > 120)
        out = out.substr(0, 120) + "…";
    return out;
}

NavigationKind navigation_kind(WebKitNavigationType type)
{
    switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        return NavigationKind::LinkClicked;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        return NavigationKind::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        return NavigationKind::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
        return NavigationKind::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
        return NavigationKind::FormResubmitted;
    default:
        return NavigationKind::Other;
    }
}

// Every navigation is decided here, before any request is made (navigation_policy.hpp): the web
// view only ever loads the application's pages and the frames they make; a link the writer clicked
// to the outside goes to the system's handler; the rest is dropped and logged.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action
        = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    char const* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string const uri = raw ? raw : "";
    NavigationRequest const request { uri, navigation_kind(webkit_navigation_action_get_navigation_type(action)),
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION, webkit_navigation_action_is_user_gesture(action) != FALSE };
    switch (navigation_verdict(request, kAppOrigin, kPageOrigin)) {
    case NavigationVerdict::Allow:
        return FALSE;
    case NavigationVerdict::OpenExternally:
        webkit_policy_decision_ignore(decision);
        open_externally(uri);
        return TRUE;
    case NavigationVerdict::Drop:
        break;
    }
    webkit_policy_decision_ignore(decision);
    // Files dropped on the window reach the page as drag events; the web view never opens them.
    if (!uri.starts_with("file:"))
        log_warn(kTarget, "[window] navigation refused: " + shown_uri(uri));
    return TRUE;
}

// A second line behind the policy above, for the main frame: a load that is not the application's
// (such as about:blank, which the policy lets frames load) is stopped, and a document that did
// replace the page is swapped back for the application. Each committed document gets its own nonce
// (Shell::document_committed).
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    char const* raw = webkit_web_view_get_uri(view);
    std::string const uri = raw ? raw : "";
    auto* rec = static_cast<ShellWindow*>(g_object_get_data(G_OBJECT(view), "caldora-window"));
    if (event == WEBKIT_LOAD_COMMITTED) {
        // A new document: the listeners of the old one are gone with it.
        if (rec) {
            rec->listeners.clear();
            rec->close_requested = false;
            rec->asking = false;
            static_cast<Shell*>(data)->document_committed(*rec, is_app_content(uri.c_str()));
        }
        if (!is_app_content(uri.c_str())) {
            log_warn(kTarget, "[window] a page that is not the application's replaced it; loading the application again: " + shown_uri(uri));
            webkit_web_view_load_uri(view, (std::string(kPageOrigin) + "/index.html").c_str());
        }
        return;
    }
    if ((event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) && !is_app_content(uri.c_str())) {
        log_warn(kTarget, "[window] load stopped: " + shown_uri(uri));
        webkit_web_view_stop_loading(view);
    }
}

gboolean on_deliver_idle(gpointer data)
{
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    delete fn;
    return G_SOURCE_REMOVE;
}

} // namespace

bool ShellWindow::listens(std::string_view event) const
{
    for (auto const& [id, name] : listeners)
        if (name == event)
            return true;
    return false;
}

void Shell::on_main(std::function<void()> fn)
{
    if (g_main_context_is_owner(g_main_context_default())) {
        fn();
        return;
    }
    g_main_context_invoke(nullptr, on_deliver_idle, new std::function<void()>(std::move(fn)));
}

void WindowEvents::emit(std::string const& name, json const& payload)
{
    Shell* shell = &m_shell;
    Shell::on_main([shell, name, payload] { shell->emit_all(name, payload); });
}

Shell::Shell(AppContext context, ShellOptions options)
    : m_context(std::move(context))
    , m_options(options)
{
    m_events = std::make_unique<WindowEvents>(*this);
    m_desktop_shell = make_desktop_shell(*this);
    m_desktop = std::make_unique<LinuxDesktop>(*m_desktop_shell);
    m_state = std::make_unique<AppState>(*m_events, *m_desktop);
    m_dispatcher = std::make_unique<Dispatcher>(*m_state);
}

ShellWindow* Shell::window(std::string_view label)
{
    for (auto& w : m_windows)
        if (w->label == label)
            return w.get();
    return nullptr;
}

std::vector<ShellWindow*> Shell::windows()
{
    std::vector<ShellWindow*> out;
    for (auto& w : m_windows)
        out.push_back(w.get());
    return out;
}

ShellWindow* Shell::focused_window()
{
    for (auto& w : m_windows)
        if (gtk_window_is_active(GTK_WINDOW(w->window)))
            return w.get();
    return nullptr;
}

void Shell::apply_background(ShellWindow& window, std::string const& colour)
{
    GdkRGBA rgba;
    if (!gdk_rgba_parse(&rgba, colour.c_str())) {
        log_warn(kTarget, "[window] failed to set default background color: invalid colour " + colour);
        return;
    }
    rgba.alpha = 1.0;
    webkit_web_view_set_background_color(window.view, &rgba);
    GtkCssProvider* css = gtk_css_provider_new();
    std::string const rule = "window { background-color: " + colour + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window.window), GTK_STYLE_PROVIDER(css),
        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

Result<ShellWindow*> Shell::create_window(std::string const& label, std::string const& url, double width, double height,
    std::string const& background, bool center, std::string const& title)
{
    if (label.empty())
        return Error { "window label must not be empty" };
    if (window(label))
        return Error { "a window with label `" + label + "` already exists" };
    for (char c : label)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_'))
            return Error { "window label `" + label + "` may only hold letters, digits, '-', '/', ':' and '_'" };

    // Only the application's own pages open in its windows.
    std::string target;
    if (url.empty())
        target = std::string(kPageOrigin) + "/index.html";
    else if (is_app_content(url.c_str()))
        target = url;
    else if (url.find("://") == std::string::npos && !url.starts_with("//"))
        target = std::string(kPageOrigin) + (url.starts_with('/') ? "" : "/") + url;
    else
        return Error { "windows show only the application's own pages, not " + url };

    auto rec = std::make_unique<ShellWindow>();
    rec->label = label;
    rec->content = webkit_user_content_manager_new();
    install_page_script(*rec);
    webkit_user_content_manager_register_script_message_handler_with_reply(rec->content, kIpcHandlerName, nullptr);
    g_signal_connect(rec->content, "script-message-with-reply-received::caldoraIpc", G_CALLBACK(on_script_message), rec.get());

    rec->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context, "user-content-manager",
        rec->content, "is-controlled-by-automation", m_options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(rec->content); // the web view holds it from here on
    g_object_set_data(G_OBJECT(rec->view), "caldora-window", rec.get());
    WebKitSettings* settings = webkit_web_view_get_settings(rec->view);
#ifdef CALDORA_DEV_SERVER
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    // The page reads and writes the clipboard through the shell's clipboard service only; paste
    // events of the writer's own keys still carry what is pasted.
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    // Every document runs the page script afresh with its own nonce; a page brought back from the
    // back-forward cache would hold a nonce that no longer counts.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    if (m_cpu_compositing)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(rec->view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(rec->view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(rec->view, "web-process-terminated", G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
        if (auto* rec = static_cast<ShellWindow*>(g_object_get_data(G_OBJECT(view), "caldora-window")))
            static_cast<Shell*>(data)->page_process_ended(*rec, reason);
    }), this);

    rec->window = gtk_application_window_new(m_app);
    g_object_set_data(G_OBJECT(rec->window), "caldora-shell", this);
    g_object_set_data(G_OBJECT(rec->window), "caldora-window", rec.get());
    gtk_window_set_title(GTK_WINDOW(rec->window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(rec->window), static_cast<int>(width), static_cast<int>(height));
    if (center)
        gtk_window_set_position(GTK_WINDOW(rec->window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(rec->window), GTK_WIDGET(rec->view));
    g_signal_connect(rec->window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
        auto* rec = static_cast<ShellWindow*>(g_object_get_data(G_OBJECT(w), "caldora-window"));
        static_cast<Shell*>(data)->window_destroyed(rec);
    }), this);
    // A page that listens for "caldora://close-requested" closes its window itself (after saving);
    // asking again while it has not answered closes at once, so a stuck page cannot keep it open.
    g_signal_connect(rec->window, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer data) -> gboolean {
        auto* rec = static_cast<ShellWindow*>(g_object_get_data(G_OBJECT(w), "caldora-window"));
        if (!rec || rec->closing || !rec->listens("caldora://close-requested"))
            return FALSE;
        // While the page asks the writer, the window stays: its question is the answer.
        if (rec->asking) {
            gtk_window_present(GTK_WINDOW(rec->window));
            return TRUE;
        }
        if (rec->close_requested)
            return FALSE;
        static_cast<Shell*>(data)->ask_to_close(*rec);
        return TRUE;
    }), this);
    apply_background(*rec, background);
    install_menu_actions(*this, *rec);
    follow_page_title(*rec);
    follow_caret(*rec);

    // The page process starts with the load, so it starts up while the window is being shown.
    webkit_web_view_load_uri(rec->view, target.c_str());
    gtk_widget_show_all(rec->window);
    gtk_widget_grab_focus(GTK_WIDGET(rec->view));
    m_windows.push_back(std::move(rec));
    return m_windows.back().get();
}

// The page interface and its nonce are for the application's own documents alone:
// - the script is injected only into top-level documents of the application's origin (the
//   allow-list below; the script checks its address again itself), never into a remote, file:,
//   data:, blob: or about: document, nor into any frame;
// - each document gets a nonce of its own. A user script cannot change per load, so the shell
//   hands the next document's nonce ahead: the script installed now carries a fresh nonce, which
//   the next document of the main frame is created with; when that document commits, its nonce
//   becomes the one that counts (document_committed) and the script is replaced by one with a new
//   nonce for the document after it. The engine reports the commit before the new document runs
//   any script, and it applies the replaced script before it starts the next navigation, which the
//   shell is asked about first (decide-policy). A message counts only with the nonce of the
//   document committed last, and only while that document is the application's: the nonce of an
//   earlier document, or of one that was not the application's, is worth nothing.
void Shell::install_page_script(ShellWindow& window)
{
    window.next_nonce = random_nonce();
    std::vector<std::string> origins { std::string(kAppOrigin) };
    if (kPageOrigin != kAppOrigin)
        origins.emplace_back(kPageOrigin);
    // The engine's patterns match a host without its port: the development server's port is
    // checked by the script itself.
    std::vector<std::string> patterns;
    for (auto const& o : origins) {
        auto const host = o.find("://") + 3;
        auto const port = o.find(':', host);
        patterns.push_back(o.substr(0, port) + "/*");
    }
    std::vector<char const*> allow;
    for (auto const& p : patterns)
        allow.push_back(p.c_str());
    allow.push_back(nullptr);
    std::string const script = page_script(window.label, window.next_nonce, page_endpoints(), origins);
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
    webkit_user_content_manager_remove_all_scripts(window.content);
    webkit_user_content_manager_add_script(window.content, user_script);
    webkit_user_script_unref(user_script);
}

void Shell::document_committed(ShellWindow& window, bool app_document)
{
    window.document_nonce = app_document ? window.next_nonce : std::string();
    install_page_script(window);
}

void Shell::window_destroyed(ShellWindow* rec)
{
    g_object_set_data(G_OBJECT(rec->view), "caldora-window", nullptr);
    std::string const label = rec->label;
    std::erase_if(m_windows, [rec](auto const& w) { return w.get() == rec; });
    if (m_caret_blink)
        m_caret_blink->closed(label, CaretBlink::Clock::now());
    for (auto const& hook : m_window_closed)
        hook(label);
    advance_quit();
}

// The window manager's title is the page's title (the open document and the application), and the
// application's name while the page has none.
void Shell::follow_page_title(ShellWindow& window)
{
    auto apply = +[](WebKitWebView* view, GParamSpec*, gpointer data) {
        auto* rec = static_cast<ShellWindow*>(g_object_get_data(G_OBJECT(view), "caldora-window"));
        if (!rec)
            return;
        char const* title = webkit_web_view_get_title(view);
        std::string const shown = title && *title ? title : static_cast<Shell*>(data)->context().config.product_name;
        gtk_window_set_title(GTK_WINDOW(rec->window), shown.c_str());
    };
    g_signal_connect(window.view, "notify::title", G_CALLBACK(apply), this);
    apply(window.view, nullptr, this);
}

// The engine's caret blink stops while its caret cannot be seen and nobody types (caret_blink.hpp):
// it toggles once every 30 s instead, as switching GTK's blink off makes WebKitGTK redraw the page
// on every frame. The session's own interval comes back at the next press, before the engine sees
// it. A field focused without a press (by the page itself) took the slow interval when its blink
// began; it blinks again from its next toggle or press.
constexpr gint kStoppedBlinkTimeMs = 60'000;

void Shell::follow_caret(ShellWindow& window)
{
    if (!m_caret_blink) {
        GtkSettings* settings = gtk_settings_get_default();
        gint timeout_seconds = 10;
        g_object_get(settings, "gtk-cursor-blink-timeout", &timeout_seconds, nullptr);
        CaretBlink::Hooks hooks {
            [settings](bool stopped) {
                if (stopped)
                    g_object_set(settings, "gtk-cursor-blink-time", kStoppedBlinkTimeMs, nullptr);
                else
                    gtk_settings_reset_property(settings, "gtk-cursor-blink-time");
            },
            [this](CaretBlink::Clock::duration after) {
                auto const ms = std::chrono::ceil<std::chrono::milliseconds>(after).count();
                g_timeout_add(static_cast<guint>(ms), +[](gpointer data) -> gboolean {
                    static_cast<Shell*>(data)->m_caret_blink->wake(CaretBlink::Clock::now());
                    return G_SOURCE_REMOVE;
                }, this);
            },
        };
        m_caret_blink = std::make_unique<CaretBlink>(std::chrono::seconds(std::max(timeout_seconds, 1)), std::move(hooks),
            CaretBlink::Clock::now());
    }
    auto* blink = m_caret_blink.get();

    webkit_user_content_manager_register_script_message_handler(window.content, kCaretHandlerName);
    g_signal_connect(window.content, (std::string("script-message-received::") + kCaretHandlerName).c_str(),
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
            auto* rec = static_cast<ShellWindow*>(data);
            auto* shell = static_cast<Shell*>(g_object_get_data(G_OBJECT(rec->window), "caldora-shell"));
            JSCValue* value = webkit_javascript_result_get_js_value(result);
            if (!shell || !jsc_value_is_boolean(value) || !is_app_content(webkit_web_view_get_uri(rec->view)))
                return;
            shell->m_caret_blink->page_caret(rec->label, jsc_value_to_boolean(value), CaretBlink::Clock::now());
        }),
        &window);
    g_signal_connect(window.view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* rec = static_cast<ShellWindow*>(g_object_get_data(G_OBJECT(view), "caldora-window"));
        if (rec && event == WEBKIT_LOAD_COMMITTED)
            static_cast<CaretBlink*>(data)->forget(rec->label, CaretBlink::Clock::now());
    }), blink);
    g_signal_connect(window.window, "notify::is-active", G_CALLBACK(+[](GtkWindow* w, GParamSpec*, gpointer data) {
        auto* rec = static_cast<ShellWindow*>(g_object_get_data(G_OBJECT(w), "caldora-window"));
        if (rec)
            static_cast<CaretBlink*>(data)->activated(rec->label, gtk_window_is_active(w), CaretBlink::Clock::now());
    }), blink);
    // Connected before the web view's own handlers, so the blink is back before the press lands.
    auto pressed = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        static_cast<CaretBlink*>(data)->input(CaretBlink::Clock::now());
        return FALSE;
    };
    g_signal_connect(window.view, "key-press-event", G_CALLBACK(pressed), blink);
    g_signal_connect(window.view, "button-press-event", G_CALLBACK(pressed), blink);
}

// A page process that ends unasked (a crash in the graphics driver, a memory limit) leaves an
// empty window: the page is loaded again, unless it keeps ending, when a message with a way back
// takes its place. A window that quitting waited for has nothing left to save.
void Shell::page_process_ended(ShellWindow& window, WebKitWebProcessTerminationReason reason)
{
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;
    std::string const why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed";
    window.listeners.clear();
    window.close_requested = false;
    window.asking = false;
    window.document_nonce.clear();
    if (m_caret_blink)
        m_caret_blink->forget(window.label, CaretBlink::Clock::now());
    if (window.quit_waiting) {
        log_error(kTarget, "[window] the page process of window `" + window.label + "` " + why + " while quitting");
        window.quit_waiting = false;
        advance_quit();
        return;
    }
    if (window.page_restarts.ended(PageRestarts::Clock::now())) {
        log_error(kTarget, "[window] the page process of window `" + window.label + "` " + why + "; loading the page again");
        webkit_web_view_reload(window.view);
        return;
    }
    log_error(kTarget, "[window] the page process of window `" + window.label + "` " + why + " again; not loading it again");
    std::string html = "<!doctype html><meta charset=\"utf-8\"><body style=\"font:15px sans-serif;margin:3em\">"
                       "<p>页面多次意外退出，已停止自动重新加载。</p><p><a href=\"";
    html.append(kPageOrigin).append("/index.html\">重新加载</a></p></body>");
    // On the application's own origin, so that its link may load the page.
    std::string const base = std::string(kPageOrigin) + "/";
    webkit_web_view_load_html(window.view, html.c_str(), base.c_str());
}

void Shell::ask_to_close(ShellWindow& window)
{
    window.close_requested = true;
    window.asking = false;
    emit_to(window, "caldora://close-requested", json(window.label));
}

void Shell::request_quit()
{
    if (m_quit_pending)
        return;
    bool asked = false;
    for (auto const& w : m_windows) {
        if (w->closing || !w->listens("caldora://close-requested"))
            continue;
        w->quit_waiting = true;
        if (!w->asking)
            ask_to_close(*w);
        asked = true;
    }
    if (!asked) {
        g_application_quit(G_APPLICATION(m_app));
        return;
    }
    m_quit_pending = true;
    m_quit_timer = g_timeout_add_seconds(kQuitAnswerSeconds, +[](gpointer data) -> gboolean {
        auto* shell = static_cast<Shell*>(data);
        shell->m_quit_timer = 0;
        shell->advance_quit();
        return G_SOURCE_REMOVE;
    }, this);
}

// Quitting ends when no asked page is left, or when the time for answers is over and no page is
// asking the writer (the rest did not answer at all).
void Shell::advance_quit()
{
    if (!m_quit_pending)
        return;
    bool waiting = false;
    for (auto const& w : m_windows) {
        if (!w->quit_waiting)
            continue;
        if (w->asking)
            return;
        waiting = true;
    }
    if (waiting && m_quit_timer)
        return;
    m_quit_pending = false;
    if (m_quit_timer)
        g_source_remove(std::exchange(m_quit_timer, 0));
    g_application_quit(G_APPLICATION(m_app));
}

void Shell::cancel_quit()
{
    if (!m_quit_pending)
        return;
    m_quit_pending = false;
    if (m_quit_timer)
        g_source_remove(std::exchange(m_quit_timer, 0));
    for (auto const& w : m_windows)
        w->quit_waiting = false;
}

Result<json> Shell::answer_close_request(ShellWindow& window, std::string const& answer)
{
    if (answer == "asking") {
        // The writer may have hidden the window to the tray; the question has to be seen.
        window.asking = true;
        gtk_widget_show(window.window);
        gtk_window_present(GTK_WINDOW(window.window));
        return json(nullptr);
    }
    if (answer == "stay") {
        window.asking = false;
        window.close_requested = false;
        window.quit_waiting = false;
        cancel_quit();
        return json(nullptr);
    }
    return Error { "unknown answer to a close request: " + answer.substr(0, 40) };
}

void Shell::emit_to(ShellWindow& window, std::string const& event, json const& payload)
{
    // Events are for the application's document only.
    if (window.document_nonce.empty())
        return;
    std::string const script = event_delivery_script(event, dump_json(payload));
    webkit_web_view_evaluate_javascript(window.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
        nullptr, nullptr, nullptr, nullptr);
}

void Shell::emit_all(std::string const& event, json const& payload)
{
    for (auto* w : windows())
        emit_to(*w, event, payload);
}

void Shell::documents_opened(std::vector<std::string> urls)
{
    json payload = json::array();
    for (auto& u : urls)
        payload.push_back(std::move(u));
    ShellWindow* target = focused_window();
    if (!target)
        target = window(m_context.config.main_window.label);
    if (target && target->listens("file-opened")) {
        emit_to(*target, "file-opened", payload);
        return;
    }
    // Held until a page listens, so a document opened while the application starts is not lost.
    m_pending_documents.push_back(std::move(payload));
}

void Shell::listener_added(ShellWindow& window, std::string const& event)
{
    if (event != "file-opened" || m_pending_documents.empty())
        return;
    auto pending = std::move(m_pending_documents);
    m_pending_documents.clear();
    // After the listen call's own answer, so the page has its handler in place.
    std::string const label = window.label;
    g_idle_add(on_deliver_idle, new std::function<void()>([this, label, pending] {
        ShellWindow* w = this->window(label);
        if (!w) {
            m_pending_documents.insert(m_pending_documents.end(), pending.begin(), pending.end());
            return;
        }
        for (auto const& payload : pending)
            emit_to(*w, "file-opened", payload);
    }));
}

std::uint32_t Shell::add_resource(std::shared_ptr<Resource> resource)
{
    std::lock_guard lock(m_resources_mutex);
    std::uint32_t const rid = m_next_rid++;
    m_resources[rid] = std::move(resource);
    return rid;
}

bool Shell::close_resource(std::uint32_t rid)
{
    std::shared_ptr<Resource> dropped;
    std::lock_guard lock(m_resources_mutex);
    auto it = m_resources.find(rid);
    if (it == m_resources.end())
        return false;
    dropped = std::move(it->second);
    m_resources.erase(it);
    return true;
}

void Shell::add_service(std::string const& key, ServiceHandler handler) { m_services[key] = std::move(handler); }

void Shell::menu_activated(ShellWindow& window, std::string const& id)
{
    // To the window whose menu bar was used.
    emit_to(window, "menu-event", json(id));
}

void Shell::handle_message(ShellWindow& window, JSCValue* value, WebKitScriptMessageReply* reply)
{
    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    webkit_script_message_reply_ref(reply);
    // Each call is answered exactly once; a second answer is dropped.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    ShellReply answer = [reply, js, answered](Result<json> result) {
        if (answered->exchange(true))
            return;
        auto shared = std::make_shared<Result<json>>(std::move(result));
        on_main([reply, js, shared] {
            send_reply(reply, js, *shared);
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
    };

    char* text = jsc_value_to_string(value);
    auto parsed = parse_json(text ? text : "");
    g_free(text);
    if (!parsed.ok() || !parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
        answer(Error { "invalid IPC message" });
        return;
    }
    json& message = *parsed;
    // Only the committed application document knows its nonce (see install_page_script): the view's
    // address would say nothing about which document sent the message.
    if (window.document_nonce.empty() || !message.contains("nonce") || !message["nonce"].is_string()
        || message["nonce"].get<std::string>() != window.document_nonce) {
        answer(Error { "IPC message refused: it does not come from the application's page" });
        return;
    }
    std::string const cmd = message["cmd"].get<std::string>();
    json args = message.contains("args") ? std::move(message["args"]) : json::object();

    if (cmd.starts_with("plugin:")) {
        auto check = m_context.grants.check(cmd, window.label, true);
        if (!check.allowed) {
            answer(Error { check.refusal });
            return;
        }
        auto it = m_services.find(cmd);
        if (it == m_services.end()) {
            answer(Error { "Command " + cmd + " not found" });
            return;
        }
        ServiceCall call { cmd, cmd.substr(cmd.find('|') + 1), std::move(args), window.label, answer };
        it->second(call);
        return;
    }

    // The product's commands: only from the application's own pages in its own windows.
    if (!m_context.grants.window_allowed(window.label)) {
        answer(Error { "Command " + cmd + " not allowed from this page" });
        return;
    }
    if (!m_dispatcher->dispatch(cmd, std::move(args), answer))
        answer(Error { command_not_found(cmd) });
}

void Shell::serve_scheme(WebKitURISchemeRequest* request)
{
    std::string const uri = webkit_uri_scheme_request_get_uri(request);
    auto fail = [request](std::string const& message) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    };
    if (!has_origin(uri, kAppOrigin)) {
        fail("unknown application address " + uri);
        return;
    }
    std::string path = uri.substr(kAppOrigin.size());
    path = path.substr(0, std::min(path.find('?'), path.find('#')));
    auto result = serve_asset(*m_context.assets, path);
    if (!result.asset) {
        fail(result.error);
        return;
    }
    auto& asset = *result.asset;
    // The stream reads the decompressed bytes where they are.
    auto* held = new std::string(std::move(asset.bytes));
    GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(), +[](gpointer data) { delete static_cast<std::string*>(data); }, held);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    std::string type = asset.content_type;
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    std::string content_type = type;
    if (type.starts_with("text/") || type == "application/json")
        content_type += "; charset=utf-8";
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    if (type == "text/html")
        soup_message_headers_append(headers, "Content-Security-Policy",
            content_security_policy(*m_context.assets, asset.key).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void Shell::request_exit(int code, bool restart)
{
    m_exit_code = code;
    m_restart = restart;
    on_main([this] { g_application_quit(G_APPLICATION(m_app)); });
}

void Shell::setup_or_die()
{
    auto* main = window(m_context.config.main_window.label);
    // Window colour: set again here; a failure is only a warning.
    if (main)
        apply_background(*main, m_context.config.main_window.background);
    // Menu bar and its forwarding are installed with the window (install_menu_bar).
    auto result = setup_core(*m_state);
    if (!result.ok()) {
        std::fprintf(stderr, "Failed to setup app: %s\n", result.error().c_str());
        std::fflush(stderr);
        std::exit(101);
    }
    set_log_event_sink(m_events.get());
    register_all_commands(*m_dispatcher, *m_state);
}

void Shell::install_menu_bar()
{
    GMenuModel* model = build_menu_bar_model();
    gtk_application_set_menubar(m_app, model);
    g_object_unref(model);
    g_object_set_data(G_OBJECT(m_app), "caldora-shell", this);
    install_menu_accelerators(m_app);
}

void Shell::startup()
{
    m_started = true;
    g_set_application_name(m_context.config.product_name.c_str());
    // The compiled-in icon, so windows have it whether or not the application is installed.
    auto png = compiled_window_icon_png();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr))
        gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader));
    else
        gtk_window_set_default_icon_name(m_context.config.identifier.c_str());
    g_object_unref(loader);
    // The About dialog draws its logo from the page's own large icon (an uninstalled build has none
    // in the icon theme); it is decoded when the dialog first opens.
    g_object_set_data(G_OBJECT(m_app), "caldora-assets", const_cast<AssetTable*>(m_context.assets));

    // Web data (local storage, cookies) lives under the data directory, shared by all windows.
    WebKitWebsiteDataManager* data = nullptr;
    if (auto dir = app_data_dir(); dir.ok()) {
        std::string const base = (*dir / "webview").string();
        std::string const cache = (*dir / "webview" / "cache").string();
        data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
            cache.c_str(), nullptr);
    } else {
        data = webkit_website_data_manager_new(nullptr);
    }
    // Page processes start from this environment.
    char const* compositing = std::getenv("WEBKIT_FORCE_COMPOSITING_MODE");
    PaintingEnvironment const painting { "/dev/dri", std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), std::getenv("LIBGL_ALWAYS_SOFTWARE"),
        compositing ? compositing : std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") };
    auto const how = page_painting(painting);
    if (!how.cpu_rendering.empty())
        g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", how.cpu_rendering.c_str(), FALSE);
    if (how.dmabuf_renderer_off)
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    m_cpu_compositing = how.cpu_compositing;
    m_web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(m_web_context, "caldora", on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "caldora");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "caldora");

    if (m_options.automation) {
        webkit_web_context_set_automation_allowed(m_web_context, TRUE);
        g_signal_connect(m_web_context, "automation-started", G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
            auto* shell = static_cast<Shell*>(data);
            WebKitApplicationInfo* info = webkit_application_info_new();
            webkit_application_info_set_name(info, shell->context().config.product_name.c_str());
            auto version = parse_semver(shell->context().config.version).value_or(std::vector<long> { 0, 0, 0 });
            webkit_application_info_set_version(info, version[0], version[1], version[2]);
            webkit_automation_session_set_application_info(session, info);
            webkit_application_info_unref(info);
            g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                auto* shell = static_cast<Shell*>(data);
                auto* main = shell->window(shell->context().config.main_window.label);
                return main ? main->view : nullptr;
            }), shell);
        }), this);
    }

    register_services();
    install_menu_bar();

    auto const& wc = m_context.config.main_window;
    // The main page loads as the window is made, before the core is set up, so its page process
    // starts meanwhile; the page's first calls are answered once the main loop runs, after all of
    // it. A start handed documents ("open" brings them once the main loop runs) starts the page on
    // the editor, not the AI page.
    std::string page = wc.url.empty() ? std::string("index.html") : wc.url;
    if (m_documents_at_start)
        page += (page.find('?') == std::string::npos ? "?" : "&") + std::string("documents=pending");
    auto created = create_window(wc.label, page, wc.width, wc.height, wc.background, false, wc.title);
    if (!created.ok()) {
        std::fprintf(stderr, "Failed to setup app: %s\n", created.error().c_str());
        std::exit(101);
    }
    setup_or_die();
}

void Shell::activate()
{
    if (auto* main = window(m_context.config.main_window.label))
        gtk_window_present(GTK_WINDOW(main->window));
}

void Shell::register_services()
{
    // The services of start-up in their order (the key-value store has no granted command), then
    // the shell's core services and the credential store.
    register_dialog_service(*this);
    register_fs_service(*this);
    register_opener_service(*this);
    register_clipboard_service(*this);
    register_notification_service(*this);
    register_updater_service(*this);
    register_process_service(*this);
    register_autostart_service(*this);
    register_app_service(*this);
    register_event_service(*this);
    register_image_service(*this);
    register_menu_tray_services(*this);
    register_path_service(*this);
    register_fonts_service(*this);
    register_resources_service(*this);
    register_window_services(*this);
    register_credentials_service(*this);
    // A page answers only for its own window.
    add_service("plugin:window|answer_close_request", [this](ServiceCall& call) {
        auto* w = window(call.label);
        if (!w)
            return call.reply(Error { "window not found" });
        auto answer = call.args.is_object() && call.args.contains("answer") && call.args["answer"].is_string()
            ? call.args["answer"].get<std::string>()
            : std::string();
        call.reply(answer_close_request(*w, answer));
    });
}

int Shell::run(int argc, char** argv)
{
    m_app = gtk_application_new(m_context.config.identifier.c_str(), G_APPLICATION_HANDLES_OPEN);
    g_object_set_data(G_OBJECT(m_app), "caldora-version", const_cast<char*>(m_context.config.version.c_str()));
    g_signal_connect(m_app, "startup", G_CALLBACK(+[](GApplication*, gpointer data) { static_cast<Shell*>(data)->startup(); }), this);
    g_signal_connect(m_app, "activate", G_CALLBACK(+[](GApplication*, gpointer data) { static_cast<Shell*>(data)->activate(); }), this);
    g_signal_connect(m_app, "open", G_CALLBACK(+[](GApplication*, GFile** files, gint count, gchar*, gpointer data) {
        std::vector<std::string> urls;
        for (gint i = 0; i < count; ++i) {
            char* uri = g_file_get_uri(files[i]);
            urls.emplace_back(uri);
            g_free(uri);
        }
        static_cast<Shell*>(data)->documents_opened(std::move(urls));
    }), this);

    m_documents_at_start = names_documents(std::vector<std::string_view>(argv + std::min(argc, 1), argv + argc));
    int const status = g_application_run(G_APPLICATION(m_app), argc, argv);
    if (m_started)
        shutdown_core(*m_state);
    set_log_event_sink(nullptr);
    g_object_unref(m_app);
    if (m_restart) {
        // Start the same executable again with the same arguments.
        std::fflush(nullptr);
        execv("/proc/self/exe", argv);
        std::perror("restart failed");
        return 1;
    }
    return status != 0 ? status : m_exit_code;
}

} // namespace caldora
