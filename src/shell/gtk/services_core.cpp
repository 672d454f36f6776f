// Built-in services without a window-system side of their own: events, application identity,
// process control, paths and resources.
#include "common/runtime.hpp"
#include "shell/gtk/service_args.hpp"
#include "shell/gtk/shell.hpp"
#include "shell/font_families.hpp"
#include "shell/path_ops.hpp"
#include "shell/sponsorship.hpp"

#include <cstdlib>
#include <unistd.h>

namespace caldora {

namespace {

// The cast matters: std::isalnum is undefined for negative values, which a plain char can hold for
// bytes above 127. "menu-event" passes; a name with a space does not.
bool valid_event_name(std::string const& name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_' || c == '.'))
            return false;
    return true;
}

// Success also means that the arguments are a JSON object, since require_string finds nothing in
// other types. The emit handlers rely on this when they read the payload.
Result<std::string> event_name(json const& args)
{
    auto name = TRY(require_string(args, "event"));
    if (!valid_event_name(name))
        return Error { "invalid event name `" + name + "`: only letters, digits, '-', '/', ':', '.' and '_'" };
    return name;
}

// "eventId" wins over "id"; if it is there but not an integer, "id" is still tried.
Result<long> listener_id(json const& args)
{
    for (char const* key : { "eventId", "id" })
        if (args.contains(key) && args[key].is_number_integer())
            return args[key].get<long>();
    return Error { "missing required key eventId" };
}

// Accepts both "target": "main" and "target": {"label": "main"}. Anything else gives an empty
// label, which is then looked up like any other.
std::string target_label(json const& args)
{
    if (args.contains("target")) {
        auto const& t = args["target"];
        if (t.is_string())
            return t.get<std::string>();
        if (t.is_object() && t.contains("label") && t["label"].is_string())
            return t["label"].get<std::string>();
    }
    return {};
}

// Entries that are not strings are skipped, so ["/a", 3, "b"] gives "/a" and "b". A missing list
// gives an empty one and no error.
std::vector<std::string> path_list(json const& args)
{
    std::vector<std::string> out;
    if (args.contains("paths") && args["paths"].is_array())
        for (auto const& p : args["paths"])
            if (p.is_string())
                out.push_back(p.get<std::string>());
    return out;
}

} // namespace

// Listeners are kept per window as a map from id to event name. The calling window is looked up by
// label on every call, as it may have closed since the page sent it.
void register_event_service(Shell& shell)
{
    shell.add_service("plugin:event|listen", [&shell](ServiceCall& call) {
        auto name = event_name(call.args);
        auto id = listener_id(call.args);
        auto* w = shell.window(call.label);
        if (!name.ok() || !id.ok() || !w)
            return call.reply(Error { !name.ok() ? name.error() : !id.ok() ? id.error() : "window closed" });
        // Stored before the reply, so the listener is in place once the page learns of it.
        // Listening again with the same id replaces the earlier event name.
        w->listeners[*id] = *name;
        call.reply(json(*id));
        shell.listener_added(*w, *name);
    });
    shell.add_service("plugin:event|unlisten", [&shell](ServiceCall& call) {
        auto id = listener_id(call.args);
        if (!id.ok())
            return call.reply(Error { id.error() });
        // A window that is already gone took its listeners with it, so this is still answered as a
        // success.
        if (auto* w = shell.window(call.label))
            w->listeners.erase(*id);
        call.reply(json(nullptr));
    });
    shell.add_service("plugin:event|emit", [&shell](ServiceCall& call) {
        auto name = event_name(call.args);
        if (!name.ok())
            return call.reply(Error { name.error() });
        call.reply(json(nullptr));
        // value() throws on anything but an object, which the successful event_name above rules
        // out. A missing payload is sent as null.
        shell.emit_all(*name, call.args.value("payload", json(nullptr)));
    });
    shell.add_service("plugin:event|emit_to", [&shell](ServiceCall& call) {
        auto name = event_name(call.args);
        if (!name.ok())
            return call.reply(Error { name.error() });
        std::string const label = target_label(call.args);
        // Unlike unlisten, a missing target window is an error here, reported before anything is
        // sent.
        auto* w = shell.window(label);
        if (!w)
            return call.reply(Error { "no window labelled `" + label + "`" });
        call.reply(json(nullptr));
        shell.emit_to(*w, *name, call.args.value("payload", json(nullptr)));
    });
}

void register_app_service(Shell& shell)
{
    auto const& c = shell.context().config;
    // The value is copied into the handler at registration, so later changes to the configuration
    // would not show in the answers.
    auto constant = [&shell](char const* key, json value) {
        shell.add_service(key, [value](ServiceCall& call) { call.reply(value); });
    };
    constant("plugin:app|version", c.version);
    constant("plugin:app|name", c.product_name);
    constant("plugin:app|identifier", c.identifier);
    // Our shell ships with the application, so it carries the application's version.
    constant("plugin:app|shell_version", c.version);
    shell.add_service("plugin:app|bundle_type", [](ServiceCall& call) {
        // Only an AppImage is a bundle that the running program can tell; anything else is unknown.
        char const* appimage = std::getenv("APPIMAGE");
        call.reply(appimage && *appimage ? json("appimage") : json(nullptr));
    });
    // Application-level run events (resume, reopen) do not occur on Linux; listeners are kept so
    // that removing them works, and nothing is ever sent to them.
    shell.add_service("plugin:app|register_listener", [](ServiceCall& call) {
        auto event = require_string(call.args, "event");
        // Both branches name Result<json> because the conditional operator needs one common type.
        call.reply(event.ok() ? Result<json>(json(nullptr)) : Result<json>(Error { event.error() }));
    });
    shell.add_service("plugin:app|sponsorship_images", [](ServiceCall& call) {
        // The reply is copied into the task, which may run after this handler has returned and
        // must not touch the call itself.
        Runtime::instance().spawn_blocking([reply = call.reply] { reply(sponsorship_images()); });
    });
    shell.add_service("plugin:app|remove_listener", [](ServiceCall& call) { call.reply(json(nullptr)); });
}

void register_process_service(Shell& shell)
{
    shell.add_service("plugin:process|exit", [&shell](ServiceCall& call) {
        int code = 0;
        // A missing code, or one that is not an integer such as 2.5 or "1", leaves the exit code
        // at 0.
        if (call.args.contains("code") && call.args["code"].is_number_integer())
            code = call.args["code"].get<int>();
        // Answered first, so the reply is handed over before the shutdown is requested. Restart
        // keeps the same order and differs in passing true.
        call.reply(json(nullptr));
        shell.request_exit(code, false);
    });
    shell.add_service("plugin:process|restart", [&shell](ServiceCall& call) {
        call.reply(json(nullptr));
        shell.request_exit(0, true);
    });
}

void register_path_service(Shell& shell)
{
    // Wraps a function from arguments to result as a service. The lambdas spell out their return
    // type because TRY leaves early with an error while the normal path returns json.
    auto text = [&shell](char const* key, std::function<Result<json>(json const&)> fn) {
        shell.add_service(key, [fn](ServiceCall& call) { call.reply(fn(call.args)); });
    };
    text("plugin:path|normalize", [](json const& a) -> Result<json> { return json(path_normalize(TRY(require_string(a, "path")))); });
    text("plugin:path|join", [](json const& a) -> Result<json> { return json(path_join(path_list(a))); });
    text("plugin:path|dirname", [](json const& a) -> Result<json> { return json(path_dirname(TRY(require_string(a, "path")))); });
    text("plugin:path|basename", [](json const& a) -> Result<json> {
        return json(path_basename(TRY(require_string(a, "path")), optional_string(a, "ext").value_or("")));
    });
    text("plugin:path|extname", [](json const& a) -> Result<json> {
        auto ext = path_extname(TRY(require_string(a, "path")));
        // No extension is reported as an error, not as an empty string.
        if (ext.empty())
            return Error { "the path has no extension" };
        return json(ext);
    });
    text("plugin:path|is_absolute", [](json const& a) -> Result<json> {
        return json(TRY(require_string(a, "path")).starts_with('/'));
    });
    text("plugin:path|resolve", [](json const& a) -> Result<json> {
        char buf[4096];
        // getcwd fails if the directory was removed or its path does not fit the buffer; "/" then
        // serves as the base.
        std::string const cwd = getcwd(buf, sizeof buf) ? buf : "/";
        return json(path_resolve(path_list(a), cwd));
    });
    text("plugin:path|resolve_directory", [](json const& a) -> Result<json> {
        std::string name;
        if (a.contains("directory") && a["directory"].is_string())
            name = a["directory"].get<std::string>();
        else
            return Error { "missing required key directory (a base-directory name such as \"appData\")" };
        // The directory name is read from the top level only, while "path" may also come under
        // "options". With no path, or an empty one, the base directory itself is returned.
        auto base = TRY(base_directory(name));
        auto sub = optional_string(a, "path");
        return json(sub && !sub->empty() ? path_join({ base, *sub }) : base);
    });
}

void register_fonts_service(Shell& shell)
{
    // The page leaves out of its font stacks the faces the engine would skip here after a lookup
    // each. Font lookups load the font configuration: off the main thread.
    shell.add_service("plugin:fonts|usable_families", [](ServiceCall& call) {
        constexpr std::size_t kMaxFamilies = 64;
        constexpr std::size_t kMaxName = 256;
        if (!call.args.is_object() || !call.args.contains("families") || !call.args["families"].is_array())
            return call.reply(Error { "missing required key families (a list of font family names)" });
        std::vector<std::string> families;
        for (auto const& f : call.args["families"]) {
            // The type is tested first because get_ref throws on anything but a string. The length
            // counts UTF-8 bytes, not characters, and exactly 256 is accepted. One bad name
            // refuses the whole request.
            if (!f.is_string() || f.get_ref<std::string const&>().size() > kMaxName)
                return call.reply(Error { "a font family name must be a text of at most 256 bytes" });
            families.push_back(f.get<std::string>());
        }
        if (families.size() > kMaxFamilies)
            return call.reply(Error { "at most 64 font family names at a time" });
        // The list is moved into the task, so families must not be used after this point.
        Runtime::instance().spawn_blocking([families = std::move(families), reply = call.reply] {
            reply(json(usable_font_families(families)));
        });
    });
}

void register_resources_service(Shell& shell)
{
    shell.add_service("plugin:resources|close", [&shell](ServiceCall& call) {
        // Negative and fractional ids are refused here. Whether the id named an open resource is
        // not reported back: the reply is null either way.
        if (!call.args.contains("rid") || !call.args["rid"].is_number_unsigned())
            return call.reply(Error { "missing required key rid" });
        shell.close_resource(call.args["rid"].get<std::uint32_t>());
        call.reply(json(nullptr));
    });
}

} // namespace caldora
