// The updater service: check, download (with progress events to the calling page), signature
// check and installation. An update is installed only after its minisign signature has been
// verified under the configured public key.
#include "common/runtime.hpp"
#include "shell/gtk/service_args.hpp"
#include "shell/gtk/shell.hpp"
#include "shell/updater.hpp"

namespace caldora {

namespace {

// Carries an update from check to installation across separate page calls. A check runs on a
// worker thread, stores what it found as a resource and gives the page its rid, which later
// download and install calls send back to reach the same object. The download fills bytes only
// once they are verified and the install refuses while they are missing, so the order is check,
// download, install; the combined service runs the last two in one task. Handlers copy what the
// worker needs out of the ServiceCall, which does not outlive the handler.
struct PendingUpdate final : Resource {
    UpdateInfo info;
    // Taken from the check call and sent again with the download; a download call's own headers
    // are not read.
    HttpHeaders headers;
    // Guards bytes, as calls with the same rid may run on different workers. The other fields are
    // set before the resource is published and only read afterwards.
    std::mutex mutex;
    std::optional<std::string> bytes; // downloaded and verified
};

// Takes an object such as {"A": "1"} or an array of pairs such as [["A", "1"], ["A", "2"]], which
// can repeat a name. Entries of another shape are skipped without an error.
HttpHeaders headers_of(json const& args)
{
    HttpHeaders headers;
    json const& o = call_options(args);
    if (o.contains("headers") && o["headers"].is_object())
        for (auto const& [k, v] : o["headers"].items())
            if (v.is_string())
                headers.emplace_back(k, v.get<std::string>());
    if (o.contains("headers") && o["headers"].is_array())
        for (auto const& pair : o["headers"])
            if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
                headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    return headers;
}

// The shared pointer keeps the update alive for a worker even if the page closes the resource
// meanwhile.
std::shared_ptr<PendingUpdate> update_of(Shell& shell, json const& args)
{
    if (!args.contains("rid") || !args["rid"].is_number_unsigned())
        return nullptr;
    return shell.resource<PendingUpdate>(args["rid"].get<std::uint32_t>());
}

// Progress goes to the calling window as the event named by "onEvent":
// {event: "Started", data: {contentLength}}, {event: "Progress", data: {chunkLength}}, {event: "Finished"}.
std::function<void(json)> progress_sink(Shell& shell, std::string const& label, json const& args)
{
    auto name = optional_string(args, "onEvent");
    if (!name || name->empty())
        return [](json) {};
    // Holds the label, not a window pointer: the window may be destroyed during the download, so
    // it is looked up again on the main thread and the event is dropped if it is gone.
    return [&shell, label, name = *name](json payload) {
        Shell::on_main([&shell, label, name, payload] {
            if (auto* w = shell.window(label))
                shell.emit_to(*w, name, payload);
        });
    };
}

Result<void> download_verified(Shell& shell, PendingUpdate& update, std::function<void(json)> const& progress)
{
    auto bytes = TRY(download_update(update.info, update.headers,
        [&](std::uint64_t length) {
            progress(json { { "event", "Started" }, { "data", { { "contentLength", length ? json(length) : json(nullptr) } } } });
        },
        [&](std::size_t chunk) { progress(json { { "event", "Progress" }, { "data", { { "chunkLength", chunk } } } }); }));
    auto const pubkey = effective_updater_config(shell.context().config.updater).pubkey;
    if (pubkey.empty())
        return Error { "下载更新失败: 此版本未配置更新签名公钥，拒绝未经验证的更新" };
    TRY(verify_minisign(bytes, update.info.signature, pubkey));
    // Sent only after verification, so a page that saw Progress but no Finished finds the reason
    // in the reply.
    progress(json { { "event", "Finished" } });
    // Locked for the assignment alone, not during the transfer. A failure above leaves earlier
    // verified bytes in place.
    std::lock_guard lock(update.mutex);
    update.bytes = std::move(bytes);
    return {};
}

Result<void> install_downloaded(PendingUpdate& update)
{
    // Held for the whole installation, so a second download cannot replace the bytes while they
    // are read.
    std::lock_guard lock(update.mutex);
    if (!update.bytes)
        return Error { "安装更新失败: 更新尚未下载" };
    return install_update(*update.bytes, install_target());
}


} // namespace

void register_updater_service(Shell& shell)
{
    shell.add_service("plugin:updater|check", [&shell](ServiceCall& call) {
        long const timeout = static_cast<long>(optional_number(call.args, "timeout").value_or(30000));
        auto headers = headers_of(call.args);
        Runtime::instance().spawn_blocking([&shell, headers, timeout, reply = call.reply] {
            auto const& config = shell.context().config;
            auto found = check_for_update(effective_updater_config(config.updater), config.version, headers, timeout);
            if (!found.ok())
                return reply(Error { found.error() });
            // Success without a value means no update was found; the page gets null, not an error.
            if (!found->has_value())
                return reply(json(nullptr));
            auto update = std::make_shared<PendingUpdate>();
            update->info = std::move(**found);
            update->headers = headers;
            auto const& info = update->info;
            json answer = { { "rid", 0 }, { "currentVersion", info.current_version }, { "version", info.version },
                { "date", info.date.empty() ? json(nullptr) : json(info.date) },
                { "body", info.notes.empty() ? json(nullptr) : json(info.notes) }, { "rawJson", info.raw } };
            // Replaces the placeholder 0. The update is complete by now, so a call using this rid
            // never sees it half filled.
            answer["rid"] = shell.add_resource(update);
            reply(answer);
        });
    });
    auto download = [&shell](ServiceCall& call, bool install) {
        auto update = update_of(shell, call.args);
        if (!update)
            return call.reply(Error { "没有可用的更新" });
        auto progress = progress_sink(shell, call.label, call.args);
        Runtime::instance().spawn_blocking([&shell, update, progress, install, reply = call.reply] {
            auto downloaded = download_verified(shell, *update, progress);
            if (!downloaded.ok())
                return reply(Error { downloaded.error() });
            if (install) {
                auto installed = install_downloaded(*update);
                if (!installed.ok())
                    return reply(Error { installed.error() });
            }
            reply(json(nullptr));
        });
    };
    shell.add_service("plugin:updater|download", [download](ServiceCall& call) { download(call, false); });
    shell.add_service("plugin:updater|download_and_install", [download](ServiceCall& call) { download(call, true); });
    shell.add_service("plugin:updater|install", [&shell](ServiceCall& call) {
        auto update = update_of(shell, call.args);
        if (!update)
            return call.reply(Error { "没有可用的更新" });
        Runtime::instance().spawn_blocking([update, reply = call.reply] {
            auto installed = install_downloaded(*update);
            reply(installed.ok() ? Result<json>(json(nullptr)) : Result<json>(Error { installed.error() }));
        });
    });
}

} // namespace caldora
