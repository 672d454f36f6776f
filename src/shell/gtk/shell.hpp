#pragma once
// The GTK + WebKitGTK shell: the application object, its windows with their web views, the
// application scheme, the page interface's message channel, events to the pages, the menu bar
// and the built-in services.

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "common/events.hpp"
#include "common/desktop.hpp"
#include "shell/app_context.hpp"
#include "shell/caret_blink.hpp"
#include "shell/page_restarts.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace caldora {

class Shell;

// One application window: a GTK window holding exactly one web view.
struct ShellWindow {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    // The nonce of the application document committed last (empty while the main frame holds no
    // application document), and the one the next document is created with (Shell::install_page_script).
    std::string document_nonce;
    std::string next_nonce;
    std::map<long, std::string> listeners; // page listener id -> event name
    bool close_requested = false; // the page was asked and has not answered yet
    bool closing = false;         // the page itself closes the window
    bool asking = false;          // the page asks the writer before it closes
    bool quit_waiting = false;    // quitting waits for this page to close its window
    PageRestarts page_restarts { 3, std::chrono::seconds(60) };
    bool listens(std::string_view event) const;
};

// Answers one call of the page, exactly once, from any thread.
using ShellReply = std::function<void(Result<json>)>;

struct ServiceCall {
    std::string key;       // "plugin:fs|read_dir"
    std::string command;   // "read_dir"
    json args;
    std::string label;     // calling window
    ShellReply reply;
};

using ServiceHandler = std::function<void(ServiceCall&)>;

// Objects the page holds by resource id (menus, tray icons, images, open files).
struct Resource {
    virtual ~Resource() = default;
};

// Thread-safe sink that hands core events to every window on the GTK main thread.
class WindowEvents final : public EventSink {
public:
    explicit WindowEvents(Shell& shell) : m_shell(shell) { }
    void emit(std::string const& name, json const& payload) override;

private:
    Shell& m_shell;
};

struct ShellOptions {
    bool automation = false;
};

class Shell {
public:
    Shell(AppContext context, ShellOptions options);
    // Runs the application; returns the process's exit status.
    int run(int argc, char** argv);

    AppContext const& context() const { return m_context; }
    AppState& state() { return *m_state; }
    Desktop& desktop() { return *m_desktop; }
    GtkApplication* app() const { return m_app; }

    // Windows.
    ShellWindow* window(std::string_view label);
    std::vector<ShellWindow*> windows();
    Result<ShellWindow*> create_window(std::string const& label, std::string const& url, double width, double height,
        std::string const& background, bool center, std::string const& title);
    ShellWindow* focused_window();

    // Events to pages (main thread only).
    void emit_to(ShellWindow& window, std::string const& event, json const& payload);
    void emit_all(std::string const& event, json const& payload);
    // "file-opened": to the focused window (else "main"), held until that page listens for it.
    void documents_opened(std::vector<std::string> urls);
    void listener_added(ShellWindow& window, std::string const& event);

    // Built-in services.
    void add_service(std::string const& key, ServiceHandler handler);
    // Called with the label of each window that closes (services drop what it owned).
    void on_window_closed(std::function<void(std::string const&)> hook) { m_window_closed.push_back(std::move(hook)); }

    // Resources by id; thread-safe.
    std::uint32_t add_resource(std::shared_ptr<Resource> resource);
    template<class T>
    std::shared_ptr<T> resource(std::uint32_t rid)
    {
        std::lock_guard lock(m_resources_mutex);
        auto it = m_resources.find(rid);
        return it == m_resources.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
    }
    bool close_resource(std::uint32_t rid);

    // Process control (the process service).
    void request_exit(int code, bool restart);
    // "退出 Caldora", Ctrl+Q and the tray's quit: every page that answers close requests is asked
    // first, as by its window's close button; the application ends once they all closed their
    // windows. A page that does not answer within kQuitAnswerSeconds does not hold quitting up.
    void request_quit();
    static constexpr unsigned kQuitAnswerSeconds = 5;
    // A page's answer to a close request it does not simply grant: "asking" while it asks the
    // writer, "stay" when the window stays open.
    Result<json> answer_close_request(ShellWindow& window, std::string const& answer);

    // Runs fn on the GTK main thread (at once when already there).
    static void on_main(std::function<void()> fn);

    bool automation() const { return m_options.automation; }
    WebKitWebContext* web_context() const { return m_web_context; }

    // Internal: signal handlers.
    void handle_message(ShellWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);
    void document_committed(ShellWindow& window, bool app_document);
    void serve_scheme(WebKitURISchemeRequest* request);
    void window_destroyed(ShellWindow* window);
    void page_process_ended(ShellWindow& window, WebKitWebProcessTerminationReason reason);
    void menu_activated(ShellWindow& window, std::string const& id);
    void startup();
    void activate();

private:
    void setup_or_die();
    void install_page_script(ShellWindow& window);
    void advance_quit();
    void cancel_quit();
    void ask_to_close(ShellWindow& window);
    void follow_page_title(ShellWindow& window);
    void follow_caret(ShellWindow& window);
    void install_menu_bar();
    void register_services();
    static void apply_background(ShellWindow& window, std::string const& colour);

    AppContext m_context;
    ShellOptions m_options;
    GtkApplication* m_app = nullptr;
    WebKitWebContext* m_web_context = nullptr;
    std::unique_ptr<WindowEvents> m_events;
    std::unique_ptr<DesktopShell> m_desktop_shell;
    std::unique_ptr<Desktop> m_desktop;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<Dispatcher> m_dispatcher;
    std::vector<std::unique_ptr<ShellWindow>> m_windows;
    std::map<std::string, ServiceHandler, std::less<>> m_services;
    std::vector<std::function<void(std::string const&)>> m_window_closed;
    std::vector<json> m_pending_documents;
    std::unique_ptr<CaretBlink> m_caret_blink;
    std::mutex m_resources_mutex;
    std::map<std::uint32_t, std::shared_ptr<Resource>> m_resources;
    std::uint32_t m_next_rid = 1;
    bool m_started = false;
    bool m_documents_at_start = false; // the command line names documents to open
    bool m_cpu_compositing = false; // page_painting.hpp
    int m_exit_code = 0;
    bool m_restart = false;
    bool m_quit_pending = false;
    guint m_quit_timer = 0;
};

// Service registration, one function per service (gtk/services_*.cpp).
void register_event_service(Shell& shell);
void register_app_service(Shell& shell);
void register_window_services(Shell& shell);
void register_dialog_service(Shell& shell);
void register_fs_service(Shell& shell);
void register_opener_service(Shell& shell);
void register_clipboard_service(Shell& shell);
void register_notification_service(Shell& shell);
void register_updater_service(Shell& shell);
void register_process_service(Shell& shell);
void register_autostart_service(Shell& shell);
void register_path_service(Shell& shell);
void register_fonts_service(Shell& shell);
void register_menu_tray_services(Shell& shell);
void register_image_service(Shell& shell);
void register_credentials_service(Shell& shell);
void register_resources_service(Shell& shell);

// The shell's side of the desktop services (gtk/desktop_shell.cpp): its share menu and its
// notification service, for the desktop backend the shell hands to setup.
std::unique_ptr<DesktopShell> make_desktop_shell(Shell& shell);

// The shell's notification service (gtk/services_desktop.cpp): shows the notification (options
// {title, body?, icon?}) and keeps it among the page's active ones. Blocks until the desktop's
// notification service answers.
Result<std::uint32_t> show_shell_notification(std::string const& app_name, json const& options, std::chrono::milliseconds timeout);

// Menu bar (gtk/menu_bar.cpp).
GMenuModel* build_menu_bar_model();
void install_menu_actions(Shell& shell, ShellWindow& window);
void install_menu_accelerators(GtkApplication* app);

} // namespace caldora
