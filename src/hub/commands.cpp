/*
 * Connects command names to calls on a shared CaldorHub, turning loosely typed JSON arguments into
 * typed inputs first. Record arguments pass through two stages: fields_of lines the values up by
 * index, then the string, boolean and integer decoders check the type found at that index. A
 * decoding failure goes back through invalid_args with the command and argument name, before the
 * hub is called. The notification command bypasses the hub and uses the Desktop reference.
 */
#include "hub/commands.hpp"

#include "common/text.hpp"
#include "common/unicode_text.hpp"
#include "hub/caldor_hub.hpp"

namespace caldora {

namespace {

// Record fields from an object or the positional array of all fields.
Result<std::vector<json>> fields_of(json const& value, std::vector<char const*> const& keys, std::vector<bool> const& required, char const* record)
{
    // Slots start as JSON null, so an absent optional key and an explicit null look the same to
    // the decoders that run afterwards.
    std::vector<json> out(keys.size());
    if (value.is_array()) {
        // Position is the sole link to a key here, so the array needs a slot for optional fields
        // too. Three elements for CronTaskInput give "invalid length 3, expected struct
        // CronTaskInput with 8 elements". The required flags are not consulted in this branch; a
        // null in a required slot is rejected later by req_string.
        if (value.size() != keys.size())
            return Error { "invalid length " + std::to_string(value.size()) + ", expected struct " + record + " with " + std::to_string(keys.size()) + " elements" };
        for (std::size_t i = 0; i < keys.size(); ++i)
            out[i] = value[i];
        return out;
    }
    // Keys outside the list are ignored. A required key that is present but null passes this check
    // and fails in req_string with a type error instead.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (value.contains(keys[i]))
            out[i] = value[keys[i]];
        else if (required[i])
            return Error { std::string("missing field `") + keys[i] + "`" };
    }
    return out;
}

Result<std::optional<std::string>> opt_string(json const& v, char const* key)
{
    // Null becomes an empty optional, while an empty string stays a real value.
    if (v.is_null())
        return std::optional<std::string>();
    if (!v.is_string())
        return Error { "invalid type: " + json_type_name(v) + ", expected a string for `" + key + "`" };
    return std::optional<std::string>(v.get<std::string>());
}

Result<std::string> req_string(json const& v, char const* key)
{
    if (!v.is_string())
        return Error { "invalid type: " + json_type_name(v) + ", expected a string for `" + key + "`" };
    return v.get<std::string>();
}

Result<std::optional<bool>> opt_bool(json const& v, char const* key)
{
    if (v.is_null())
        return std::optional<bool>();
    if (!v.is_boolean())
        return Error { "invalid type: " + json_type_name(v) + ", expected a boolean for `" + key + "`" };
    return std::optional<bool>(v.get<bool>());
}

Result<CronTaskInput> decode_task(json const& value)
{
    // The indexes into f below follow this key order, so inserting or moving a key means updating
    // the required flags and the later indexes together.
    auto f = TRY(fields_of(value, { "id", "title", "prompt", "cron", "intervalMinutes", "enabled", "oneShot", "deliveryMode" },
        { false, true, true, false, false, false, false, false }, "CronTaskInput"));
    CronTaskInput t;
    t.id = TRY(opt_string(f[0], "id"));
    t.title = TRY(req_string(f[1], "title"));
    t.prompt = TRY(req_string(f[2], "prompt"));
    t.cron = TRY(opt_string(f[3], "cron"));
    // Null leaves interval_minutes as CronTaskInput initialises it. The error from json_to_u64 is
    // passed on unchanged, without the key name the other decoders add.
    if (!f[4].is_null()) {
        auto n = json_to_u64(f[4]);
        if (!n.ok())
            return Error { n.error() };
        t.interval_minutes = *n;
    }
    // Staying optional keeps an omitted flag distinguishable from an explicit false.
    t.enabled = TRY(opt_bool(f[5], "enabled"));
    t.one_shot = TRY(opt_bool(f[6], "oneShot"));
    t.delivery_mode = TRY(opt_string(f[7], "deliveryMode"));
    return t;
}

} // namespace

void register_hub_commands(CommandRegistry& registry, std::shared_ptr<CaldorHub> hub, Desktop& desktop)
{
    // The lambda copies the shared_ptr, so the hub stays alive for as long as the handler does.
    registry.bind("hub_register_cron", [hub](CommandArgs const& a) -> Result<json> {
        auto task = decode_task(a.value("task"));
        if (!task.ok())
            return invalid_args(a.command(), "task", task.error());
        return hub->register_task(*task);
    });
    registry.bind("hub_list_cron_tasks", [hub](CommandArgs const&) -> Result<json> { return hub->list_tasks(); });
    registry.bind("hub_toggle_cron_task", [hub](CommandArgs const& a) -> Result<json> { return hub->toggle_task(a.string("id"), a.boolean("enabled")); });
    registry.bind("hub_delete_cron_task", [hub](CommandArgs const& a) -> Result<json> {
        // TRY hands a hub error straight back; success has no data to report, so the reply is JSON
        // null.
        TRY(hub->delete_task(a.string("id")));
        return json(nullptr);
    });
    registry.bind("hub_get_pending_artifacts", [hub](CommandArgs const&) -> Result<json> { return hub->list_pending_artifacts(); });
    registry.bind("hub_claim_pending_artifact", [hub](CommandArgs const& a) -> Result<json> { return hub->claim_pending_artifact(a.string("id")); });
    registry.bind("hub_complete_pending_artifact", [hub](CommandArgs const& a) -> Result<json> {
        // Decoding runs in its own lambda so that TRY leaves just that lambda on failure. The
        // handler then still has the chance to wrap the error with the command and argument name.
        auto decoded = [&]() -> Result<HubCompleteArtifactInput> {
            auto f = TRY(fields_of(a.value("input"), { "id", "title", "content", "summary" }, { true, false, true, false }, "HubCompleteArtifactInput"));
            return HubCompleteArtifactInput { TRY(req_string(f[0], "id")), TRY(opt_string(f[1], "title")), TRY(req_string(f[2], "content")), TRY(opt_string(f[3], "summary")) };
        }();
        if (!decoded.ok())
            return invalid_args(a.command(), "input", decoded.error());
        return hub->complete_pending_artifact(*decoded);
    });
    registry.bind("hub_fail_pending_artifact", [hub](CommandArgs const& a) -> Result<json> {
        auto decoded = [&]() -> Result<HubFailArtifactInput> {
            auto f = TRY(fields_of(a.value("input"), { "id", "error" }, { true, true }, "HubFailArtifactInput"));
            return HubFailArtifactInput { TRY(req_string(f[0], "id")), TRY(req_string(f[1], "error")) };
        }();
        if (!decoded.ok())
            return invalid_args(a.command(), "input", decoded.error());
        return hub->fail_pending_artifact(*decoded);
    });
    registry.bind("hub_cancel_pending_artifact", [hub](CommandArgs const& a) -> Result<json> { return hub->cancel_pending_artifact(a.string("id")); });
    registry.bind("hub_dismiss_pending_artifact", [hub](CommandArgs const& a) -> Result<json> {
        TRY(hub->dismiss_pending_artifact(a.string("id")));
        return json(nullptr);
    });
    registry.bind("hub_clear_completed_artifacts", [hub](CommandArgs const&) -> Result<json> { return json(TRY(hub->clear_completed_artifacts())); });
    // Desktop is captured by reference, unlike the hub, so it must outlive the registered handler.
    registry.bind("hub_send_notification", [&desktop](CommandArgs const& a) -> Result<json> {
        // Trimming comes before the emptiness test, so a title made of spaces alone is refused. A
        // missing body is sent as an empty string.
        auto const title = unicode::trim_unicode(a.string("title"));
        if (title.empty())
            return Error { "通知标题不能为空" };
        TRY(desktop.notify(title, unicode::trim_unicode(a.opt_string("body").value_or(""))));
        return json(nullptr);
    });
}

} // namespace caldora
