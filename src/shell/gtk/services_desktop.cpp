// Services that reach the desktop: native dialogs, the opener, the clipboard, notifications
// (freedesktop, over D-Bus) and launch at login.
#include "common/http_client.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/runtime.hpp"
#include "platform/linux/desktop_notifications.hpp"
#include "shell/document_open.hpp"
#include "shell/autostart.hpp"
#include "shell/gtk/service_args.hpp"
#include "shell/gtk/shell.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace caldora {

namespace {

constexpr auto kTarget = "caldora_lib";
// Used for notifications the page sends through send_notification. Other callers of
// show_shell_notification pass a timeout of their own.
constexpr std::chrono::milliseconds kPageNotificationTimeout { 25000 };

// The window of the page that made the call, to be used as a dialog's parent. A label with no
// window gives null, and GTK then opens the dialog without a parent instead of failing.
GtkWindow* parent_of(Shell& shell, std::string const& label)
{
    auto* w = shell.window(label);
    return w ? GTK_WINDOW(w->window) : nullptr;
}

// ---- dialogs ----

GtkMessageType message_type(std::string const& kind)
{
    if (kind == "warning")
        return GTK_MESSAGE_WARNING;
    if (kind == "error")
        return GTK_MESSAGE_ERROR;
    // A kind that is neither "warning" nor "error" ends here, so an unknown word from the page
    // still gives a usable dialog.
    return GTK_MESSAGE_INFO;
}

// What a dialog needs once the user has answered. The service call has returned long before that,
// so the reply is copied into a heap object, handed to the "response" handler as its data and
// deleted there after use.
struct DialogReply {
    ShellReply reply;
    bool boolean = false; // answer true/false instead of null
};

// Builds the dialog, shows it and returns at once; the answer goes out later from the response
// handler, so no nested main loop runs. With question false there is a single OK button and
// cancel_default is not used.
void show_message_dialog(Shell& shell, ServiceCall& call, bool question, char const* ok_default, char const* cancel_default)
{
    json const& o = call_options(call.args);
    std::string const text = optional_string(o, "message").value_or("");
    std::string const title = optional_string(o, "title").value_or(shell.context().config.product_name);
    // The text goes in as an argument of "%s" because GTK treats this parameter as a printf
    // format: a message such as "100%s done" would otherwise make it read an argument that does
    // not exist.
    GtkWidget* dialog = gtk_message_dialog_new(parent_of(shell, call.label),
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        question ? GTK_MESSAGE_QUESTION : message_type(optional_string(o, "kind").value_or("info")), GTK_BUTTONS_NONE,
        "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // Buttons appear in the order they are added, so the cancel button has to be added before the
    // OK button below.
    if (question) {
        std::string const cancel = optional_string(o, "cancelLabel").value_or(cancel_default);
        gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.c_str(), GTK_RESPONSE_CANCEL);
    }
    std::string const ok = optional_string(o, "okLabel").value_or(ok_default);
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok.c_str(), GTK_RESPONSE_OK);
    // Makes Enter answer OK, whichever button was added first.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    auto* data = new DialogReply { call.reply, question };
    // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
    // can cast. Since nothing can be captured, the state travels through the last argument.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer p) {
        auto* data = static_cast<DialogReply*>(p);
        // Only the OK button counts as yes. Closing the window or pressing Escape arrives here
        // too, with another response code, and so answers false.
        bool const ok = response == GTK_RESPONSE_OK;
        data->reply(data->boolean ? json(ok) : json(ok));
        delete data;
        gtk_widget_destroy(GTK_WIDGET(d));
    }), data);
    gtk_widget_show(dialog);
}

// Turns the page's filter list into GTK filters, one for each entry, in the same order. Without a
// list the chooser gets no filter and shows every file.
void add_filters(GtkFileChooser* chooser, json const& o)
{
    if (!o.contains("filters") || !o["filters"].is_array())
        return;
    for (auto const& f : o["filters"]) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.value("name", "").c_str());
        // A filter without an extension list is still added, with its name and no pattern.
        if (f.contains("extensions") && f["extensions"].is_array())
            for (auto const& ext : f["extensions"])
                if (ext.is_string()) {
                    std::string const e = ext.get<std::string>();
                    // "png" becomes "*.png". A lone "*" is kept as it is, because "*.*" would hide
                    // files that have no dot in their name.
                    std::string const pattern = e == "*" ? "*" : "*." + e;
                    gtk_file_filter_add_pattern(filter, pattern.c_str());
                }
        // The chooser takes over the new filter's floating reference, so there is nothing to
        // release here.
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

// Interprets one path in three ways: an existing folder is opened, the parent of another path is
// opened if it exists, and the last part becomes the proposed name when saving or the selected
// file when opening. For a save with "/home/me/report.pdf" the chooser opens /home/me and proposes
// "report.pdf".
void set_default_path(GtkFileChooser* chooser, std::string const& path, bool save)
{
    namespace fs = std::filesystem;
    // The file-system queries take an error code so that an unreadable or malformed path counts as
    // not found instead of throwing out of the service.
    std::error_code ec;
    if (path.empty())
        return;
    if (fs::is_directory(path, ec)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    fs::path p(path);
    if (p.has_parent_path() && fs::is_directory(p.parent_path(), ec))
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
    // A file to be saved need not exist yet, so only its name is proposed. When opening, a path
    // that does not exist is left out and the chooser keeps the folder set above.
    if (save)
        gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    else if (fs::exists(p, ec))
        gtk_file_chooser_set_filename(chooser, path.c_str());
}

// One function for opening and saving. Like the message dialog it returns as soon as the chooser
// is shown and answers from the response handler. The answer is null on cancel, a list of paths
// when multiple was asked for, and otherwise a single path.
void show_file_dialog(Shell& shell, ServiceCall& call, bool save)
{
    json const& o = call_options(call.args);
    // Both options belong to opening only. A save call that carries them is treated as if they
    // were absent, so its answer is one path or null.
    bool const directory = !save && optional_bool(o, "directory").value_or(false);
    bool const multiple = !save && optional_bool(o, "multiple").value_or(false);
    GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                       : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
    std::string const title = optional_string(o, "title").value_or(save ? "保存" : "打开");
    // A native chooser is not a widget held by GTK's list of windows: this call gives us the only
    // reference, which must stay alive until the user answers. The response handler releases it.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), parent_of(shell, call.label), action,
        save ? "保存" : "打开", "取消");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    add_filters(GTK_FILE_CHOOSER(chooser), o);
    set_default_path(GTK_FILE_CHOOSER(chooser), optional_string(o, "defaultPath").value_or(""), save);
    // Here the flag carries the multiple option: it decides between a list and a single path in
    // the answer.
    auto* data = new DialogReply { call.reply, multiple };
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer p) {
        auto* data = static_cast<DialogReply*>(p);
        json answer = nullptr;
        if (response == GTK_RESPONSE_ACCEPT) {
            // The caller owns both the list and the strings in it. Each string is freed once it is
            // copied into the JSON array, and the list cells are freed after the loop.
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
            json list = json::array();
            for (GSList* f = files; f; f = f->next) {
                list.push_back(static_cast<char*>(f->data));
                g_free(f->data);
            }
            g_slist_free(files);
            // With multiple set, one chosen file still gives a list of one, so the page can rely
            // on the shape of the answer.
            if (data->boolean)
                answer = list;
            else if (!list.empty())
                answer = list[0];
        }
        data->reply(answer);
        delete data;
        g_object_unref(d);
    }), data);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// ---- clipboard ----

struct ClipboardContent {
    // Both forms stay in memory after the write call has returned, because GTK asks for the data
    // only when some program pastes. Which of the two is handed over depends on the format that
    // program requests.
    std::string html;
    std::string text;
};

// Derives the plain text of a copied fragment when the page gives none: whatever stands between
// "<" and ">" is dropped and the rest is kept in order. "<p>Hi <b>you</b></p>" becomes "Hi you".
std::string strip_tags(std::string const& html)
{
    std::string out;
    bool in_tag = false;
    for (char c : html) {
        if (c == '<')
            in_tag = true;
        else if (c == '>')
            in_tag = false;
        else if (!in_tag)
            out += c;
    }
    return out;
}

// ---- notifications ----

struct Notifications {
    // Guards both fields below. They are touched from the blocking pool, where notifications are
    // sent, and from the main loop, where the closing signal arrives.
    std::mutex mutex;
    std::map<std::uint32_t, json> active; // id -> {id, title, body}
    bool watching = false;
};

// The one list shared by the page's services and show_shell_notification. It is created on first
// use, which the language makes thread-safe, so pool threads may be the first to get here.
Notifications& notifications()
{
    static Notifications n;
    return n;
}

// Notifications the desktop closes leave the active list. The signal comes on the main loop (no
// thread here has a main context of its own); without a bus it is tried again next time.
void watch_closed()
{
    auto& n = notifications();
    std::lock_guard lock(n.mutex);
    // Once the watch is in place the flag stays true and later calls do nothing, so the callback
    // is registered a single time however many notifications are sent.
    if (!n.watching)
        n.watching = watch_desktop_notifications_closed([](std::uint32_t id) {
            auto& n = notifications();
            std::lock_guard lock(n.mutex);
            n.active.erase(id);
        });
}

// Takes the entry out directly instead of waiting for the closing signal. If the signal for the
// same id comes later, it erases a key that is no longer there, which has no effect.
void close_notification(std::uint32_t id)
{
    close_desktop_notification(id);
    auto& n = notifications();
    std::lock_guard lock(n.mutex);
    n.active.erase(id);
}

// The page's notifications run beside the main thread: the service may take its time to answer.
void send_notification(json const& options, std::string const& app_name, ShellReply reply)
{
    // Options, name and reply are captured by value because the service call they come from is
    // over by the time a pool thread runs this.
    Runtime::instance().spawn_blocking([options, app_name, reply = std::move(reply)] {
        auto shown = show_shell_notification(app_name, options, kPageNotificationTimeout);
        // The id of the notification is not passed on: the page gets null on success and finds ids
        // through get_active.
        reply(shown.ok() ? Result<json>(json(nullptr)) : Result<json>(Error { shown.error() }));
    });
}

// Accepts the two shapes a page may send, a "notifications" list or, when that key is absent, an
// "ids" list. Items may be plain numbers or objects with an "id"; others are skipped without an
// error. {"notifications": [{"id": 4}, 7, "x"]} gives 4 and 7.
std::vector<std::uint32_t> notification_ids(json const& args)
{
    std::vector<std::uint32_t> ids;
    json const& list = args.contains("notifications") ? args["notifications"] : args.value("ids", json::array());
    if (list.is_array())
        for (auto const& item : list) {
            if (item.is_number_unsigned())
                ids.push_back(item.get<std::uint32_t>());
            else if (item.is_object() && item.contains("id") && item["id"].is_number_unsigned())
                ids.push_back(item["id"].get<std::uint32_t>());
        }
    return ids;
}

// The link /proc/self/exe names the running binary wherever it was started from, which launch at
// login needs. If it cannot be read, the bare program name is used.
std::string executable_path()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("caldora") : exe.string();
}

} // namespace

// Sends one notification and records it under the id the desktop returns, so that get_active can
// list it and cancel can close it. A failed send records nothing. The call waits for the
// notification service, which is why send_notification moves it off the main thread.
Result<std::uint32_t> show_shell_notification(std::string const& app_name, json const& options, std::chrono::milliseconds timeout)
{
    // A field of another type counts as absent: the page's values never end the process.
    std::string const title = optional_string(options, "title").value_or("");
    std::string const body = optional_string(options, "body").value_or("");
    std::string const icon = optional_string(options, "icon").value_or(kAppIdentifier);
    watch_closed();
    auto id = send_desktop_notification({ .app_name = app_name, .icon = icon, .desktop_entry = kAppIdentifier, .title = title, .body = body }, timeout);
    if (!id.ok())
        return Error { "发送通知失败: " + id.error() };
    // The lock is taken only after the send has finished. Holding it during the send would make
    // get_active and the closing callback wait for a slow notification service.
    auto& n = notifications();
    std::lock_guard lock(n.mutex);
    n.active[*id] = json { { "id", *id }, { "title", title }, { "body", body } };
    return *id;
}

// The three message variants differ only in whether there is a second button and in the default
// labels: "ask" offers yes and no, "confirm" offers OK and cancel. The page can replace the labels
// with okLabel and cancelLabel. The handlers keep a reference to the shell, which has to outlive
// them.
void register_dialog_service(Shell& shell)
{
    shell.add_service("plugin:dialog|message", [&shell](ServiceCall& call) { show_message_dialog(shell, call, false, "确定", "取消"); });
    shell.add_service("plugin:dialog|ask", [&shell](ServiceCall& call) { show_message_dialog(shell, call, true, "是", "否"); });
    shell.add_service("plugin:dialog|confirm", [&shell](ServiceCall& call) { show_message_dialog(shell, call, true, "确定", "取消"); });
    shell.add_service("plugin:dialog|open", [&shell](ServiceCall& call) { show_file_dialog(shell, call, false); });
    shell.add_service("plugin:dialog|save", [&shell](ServiceCall& call) { show_file_dialog(shell, call, true); });
}

void register_opener_service(Shell& shell)
{
    shell.add_service("plugin:opener|open_url", [&shell](ServiceCall& call) {
        auto url = require_string(call.args, "url");
        if (!url.ok())
            return call.reply(Error { url.error() });
        // The grant is checked before anything is launched. The refusal carries the URL only in
        // the form redact_url gives it.
        if (!shell.context().grants.url_allowed(*url))
            return call.reply(Error { "Not allowed to open url " + redact_url(*url) });
        GError* error = nullptr;
        // On failure GLib fills in the error and leaves it to the caller, so the message is copied
        // before the error is freed.
        if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error)) {
            std::string message = std::string("Failed to open url: ") + error->message;
            g_error_free(error);
            return call.reply(Error { message });
        }
        call.reply(json(nullptr));
    });
    // A document of the application's own lists (a PDF deliverable) in the desktop's viewer.
    shell.add_service("plugin:opener|open_path", [](ServiceCall& call) {
        auto path = require_string(call.args, "path");
        if (!path.ok())
            return call.reply(Error { path.error() });
        // The path that gets opened is the one openable_document returns, not the string the page
        // sent. A path it refuses never reaches the desktop.
        auto document = openable_document(*path);
        if (!document.ok())
            return call.reply(Error { document.error() });
        GFile* file = g_file_new_for_path(document->c_str());
        char* uri = g_file_get_uri(file);
        g_object_unref(file);
        GError* error = nullptr;
        bool const opened = g_app_info_launch_default_for_uri(uri, nullptr, &error);
        g_free(uri);
        if (!opened) {
            std::string message = std::string("Failed to open path: ") + error->message;
            g_error_free(error);
            return call.reply(Error { message });
        }
        call.reply(json(nullptr));
    });
    shell.add_service("plugin:opener|reveal_item_in_dir", [&shell](ServiceCall& call) {
        std::vector<std::string> paths;
        // "path" and "paths" can be given together; the single one is shown first. Items of the
        // list that are not strings are skipped, and the call fails only if nothing is left.
        if (auto one = optional_string(call.args, "path"))
            paths.push_back(*one);
        if (call.args.contains("paths") && call.args["paths"].is_array())
            for (auto const& p : call.args["paths"])
                if (p.is_string())
                    paths.push_back(p.get<std::string>());
        if (paths.empty())
            return call.reply(Error { "missing required key path" });
        // Each item is shown selected in its folder, a folder too.
        for (auto const& p : paths)
            if (auto shown = shell.desktop().reveal(p, false); !shown.ok())
                return call.reply(Error { shown.error() });
        call.reply(json(nullptr));
    });
}

void register_clipboard_service(Shell& shell)
{
    shell.add_service("plugin:clipboard-manager|read_text", [](ServiceCall& call) {
        // GTK delivers the text through a callback, possibly after this handler has returned, so
        // the reply is copied to the heap. The callback runs once and deletes it.
        auto* reply = new ShellReply(call.reply);
        gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), +[](GtkClipboard*, char const* text, gpointer p) {
            auto* reply = static_cast<ShellReply*>(p);
            // GTK passes null when the clipboard is empty or holds something that cannot be turned
            // into text. The page gets an error then, which keeps that case apart from an empty
            // string.
            if (text)
                (*reply)(json(std::string(text)));
            else
                (*reply)(Error { "the clipboard holds no text" });
            delete reply;
        }, reply);
    });
    // An image on the clipboard (a screenshot) never reaches a paste event of this engine as a
    // file, so the page asks for it here: PNG bytes, or an error when there is no image.
    shell.add_service("plugin:clipboard-manager|read_image_png", [](ServiceCall& call) {
        auto* reply = new ShellReply(call.reply);
        gtk_clipboard_request_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), +[](GtkClipboard*, GdkPixbuf* pixbuf, gpointer p) {
            // Takes ownership at once, so the reply is freed on each of the ways out below.
            std::unique_ptr<ShellReply> reply(static_cast<ShellReply*>(p));
            if (!pixbuf)
                return (*reply)(Error { "the clipboard holds no image" });
            gchar* buffer = nullptr;
            gsize size = 0;
            GError* error = nullptr;
            if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr)) {
                std::string message = std::string("failed to encode the clipboard image: ") + (error ? error->message : "unknown error");
                if (error)
                    g_error_free(error);
                return (*reply)(Error { message });
            }
            json bytes = json::array();
            // The cast keeps bytes above 127 positive. The first byte of a PNG is 0x89, which has
            // to arrive as 137; through a signed char it would become -119.
            for (gsize i = 0; i < size; ++i)
                bytes.push_back(static_cast<unsigned char>(buffer[i]));
            g_free(buffer);
            (*reply)(std::move(bytes));
        }, reply);
    });
    shell.add_service("plugin:clipboard-manager|write_text", [](ServiceCall& call) {
        auto text = require_string(call.args, "text");
        if (!text.ok())
            return call.reply(Error { text.error() });
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text->c_str(), static_cast<int>(text->size()));
        // Asks the clipboard manager, if one is running, to keep the text after the application
        // has quit. Without it the text would vanish with its owner.
        gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        call.reply(json(nullptr));
    });
    // A picture the page copies (PNG or any format the image loader reads), as an image on the
    // clipboard: page script itself cannot write the clipboard.
    shell.add_service("plugin:clipboard-manager|write_image_png", [](ServiceCall& call) {
        if (!call.args.contains("bytes"))
            return call.reply(Error { "missing required key bytes" });
        auto bytes = json_bytes(call.args["bytes"], "bytes");
        if (!bytes.ok())
            return call.reply(Error { bytes.error() });
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        GError* error = nullptr;
        bool const written = gdk_pixbuf_loader_write(loader, reinterpret_cast<guchar const*>(bytes->data()), bytes->size(), &error);
        // The loader has to be closed before its last reference goes, even after a failed write.
        // The error is passed on only when the write succeeded: otherwise it is already set, and
        // GLib does not allow setting it twice.
        bool const closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
        // The picture belongs to the loader, so the loader is released only after the clipboard
        // has been given the image. Null is possible even without an error, hence the "no image"
        // text below.
        GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        if (!pixbuf) {
            std::string message = std::string("the image could not be decoded: ") + (error ? error->message : "no image");
            if (error)
                g_error_free(error);
            g_object_unref(loader);
            return call.reply(Error { message });
        }
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_image(clipboard, pixbuf);
        gtk_clipboard_store(clipboard);
        g_object_unref(loader);
        call.reply(json(nullptr));
    });
    shell.add_service("plugin:clipboard-manager|write_html", [](ServiceCall& call) {
        auto html = require_string(call.args, "html");
        if (!html.ok())
            return call.reply(Error { html.error() });
        // The plain form is the page's altText if there is one, otherwise the HTML without its
        // tags. It serves programs that cannot paste HTML.
        auto* content = new ClipboardContent { *html, optional_string(call.args, "altText").value_or(strip_tags(*html)) };
        GtkTargetList* list = gtk_target_list_new(nullptr, 0);
        // The last number is the tag GTK hands back as info when a program pastes: 1 for HTML, 2
        // for each of the plain text formats added next. The callback below chooses by it.
        gtk_target_list_add(list, gdk_atom_intern_static_string("text/html"), 0, 1);
        gtk_target_list_add_text_targets(list, 2);
        int count = 0;
        GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        bool const set = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count),
            +[](GtkClipboard*, GtkSelectionData* selection, guint info, gpointer p) {
                auto* content = static_cast<ClipboardContent*>(p);
                if (info == 1)
                    gtk_selection_data_set(selection, gdk_atom_intern_static_string("text/html"), 8,
                        reinterpret_cast<guchar const*>(content->html.data()), static_cast<int>(content->html.size()));
                else
                    gtk_selection_data_set_text(selection, content->text.c_str(), static_cast<int>(content->text.size()));
            },
            +[](GtkClipboard*, gpointer p) { delete static_cast<ClipboardContent*>(p); }, content);
        gtk_target_table_free(targets, count);
        gtk_target_list_unref(list);
        // When the clipboard could not be taken, GTK does not call the clearing function, so the
        // content is deleted here.
        if (!set) {
            delete content;
            return call.reply(Error { "failed to write to the clipboard" });
        }
        // Null and 0 mean that all formats offered above may be stored when the application quits.
        gtk_clipboard_set_can_store(clipboard, nullptr, 0);
        call.reply(json(nullptr));
    });
}

void register_notification_service(Shell& shell)
{
    std::string const app_name = shell.context().config.product_name;
    for (char const* key : { "plugin:notification|notify", "plugin:notification|show" })
        shell.add_service(key, [app_name](ServiceCall& call) {
            json const& o = call_options(call.args);
            // The title is the one required field and is checked before any work is queued. Body
            // and icon may be absent; show_shell_notification fills in defaults for them.
            if (!o.contains("title") || !o["title"].is_string())
                return call.reply(Error { "missing required key title" });
            send_notification(o, app_name, call.reply);
        });
    shell.add_service("plugin:notification|batch", [app_name](ServiceCall& call) {
        json const list = call.args.value("notifications", json::array());
        if (!list.is_array())
            return call.reply(Error { "notifications must be a list" });
        auto remaining = std::make_shared<std::size_t>(list.size());
        auto failed = std::make_shared<std::string>();
        // Has to be answered here: for other lists the reply is sent from the callbacks of the
        // items, and an empty list has none.
        if (list.empty())
            return call.reply(json(nullptr));
        for (auto const& item : list)
            send_notification(item, app_name, [remaining, failed, reply = call.reply](Result<json> r) {
                if (!r.ok() && failed->empty())
                    *failed = r.error();
                if (--*remaining == 0)
                    reply(failed->empty() ? Result<json>(json(nullptr)) : Result<json>(Error { *failed }));
            });
    });
    // The desktop's notification service asks no permission: it is always granted.
    shell.add_service("plugin:notification|is_permission_granted", [](ServiceCall& call) { call.reply(json(true)); });
    for (char const* key : { "plugin:notification|request_permission", "plugin:notification|permission_state" })
        shell.add_service(key, [](ServiceCall& call) { call.reply(json("granted")); });
    shell.add_service("plugin:notification|check_permissions", [](ServiceCall& call) { call.reply(json { { "display", "granted" } }); });
    for (char const* key : { "plugin:notification|cancel", "plugin:notification|remove_active" })
        shell.add_service(key, [](ServiceCall& call) {
            // Ids that are not in the active list are passed to the desktop as well, so a
            // notification can be closed even if its record is gone. The answer is null in either
            // case.
            for (auto id : notification_ids(call.args))
                close_notification(id);
            call.reply(json(nullptr));
        });
    // Lists what was shown and has not been closed since, in ascending order of id, because the
    // map is sorted by its key.
    shell.add_service("plugin:notification|get_active", [](ServiceCall& call) {
        auto& n = notifications();
        std::lock_guard lock(n.mutex);
        json out = json::array();
        for (auto const& [id, record] : n.active)
            out.push_back(record);
        call.reply(out);
    });
    // Nothing is ever scheduled for later here, so nothing is pending.
    shell.add_service("plugin:notification|get_pending", [](ServiceCall& call) { call.reply(json::array()); });
    // Channels and action types exist only on mobile systems: accepted, nothing to do.
    for (char const* key : { "plugin:notification|create_channel", "plugin:notification|delete_channel",
             "plugin:notification|register_action_types", "plugin:notification|register_listener" })
        shell.add_service(key, [](ServiceCall& call) { call.reply(json(nullptr)); });
    shell.add_service("plugin:notification|list_channels", [](ServiceCall& call) { call.reply(json::array()); });
}

void register_autostart_service(Shell& shell)
{
    shell.add_service("plugin:autostart|enable", [](ServiceCall& call) {
        // The path is worked out anew on each call, so enabling again after the program has moved
        // records its present place.
        auto r = autostart_enable(executable_path());
        call.reply(r.ok() ? Result<json>(json(nullptr)) : Result<json>(Error { r.error() }));
    });
    shell.add_service("plugin:autostart|disable", [](ServiceCall& call) {
        auto r = autostart_disable();
        call.reply(r.ok() ? Result<json>(json(nullptr)) : Result<json>(Error { r.error() }));
    });
    shell.add_service("plugin:autostart|is_enabled", [](ServiceCall& call) { call.reply(json(autostart_enabled())); });
}

} // namespace caldora
