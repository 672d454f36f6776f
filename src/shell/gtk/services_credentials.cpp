// The credential service of the page, on the desktop's credential store (the Secret Service).
#include "common/runtime.hpp"
#include "shell/gtk/service_args.hpp"
#include "shell/gtk/shell.hpp"

namespace caldora {

// Arguments are checked in the handler and the store is then called on a blocking task, so a slow
// store does not hold up the caller. Each task owns copies of its strings and of the reply but
// only refers to the desktop object, which must outlive it.
void register_credentials_service(Shell& shell)
{
    shell.add_service("plugin:credentials|get", [&shell](ServiceCall& call) {
        auto key = require_string(call.args, "key");
        if (!key.ok())
            return call.reply(Error { key.error() });
        Runtime::instance().spawn_blocking([&desktop = shell.desktop(), key = *key, reply = call.reply] {
            auto value = desktop.credential_get(key);
            if (!value.ok())
                return reply(Error { value.error() });
            // Two layers are unwrapped: the outer result tells whether the store could be read,
            // the inner optional whether the key has a value. The page gets null for a missing key
            // and an error for a failed read.
            reply(value->has_value() ? json(**value) : json(nullptr));
        });
    });
    shell.add_service("plugin:credentials|get_all", [&shell](ServiceCall& call) {
        Runtime::instance().spawn_blocking([&desktop = shell.desktop(), reply = call.reply] {
            auto values = desktop.credential_get_all();
            if (!values.ok())
                return reply(Error { values.error() });
            // Created as an object so that an empty store is answered with {} and not null.
            json out = json::object();
            for (auto const& [key, value] : *values)
                out[key] = value;
            reply(out);
        });
    });
    shell.add_service("plugin:credentials|set", [&shell](ServiceCall& call) {
        auto key = require_string(call.args, "key");
        auto value = require_string(call.args, "value");
        // If both arguments are missing, the key is the one reported. An empty value passes and is
        // stored as given.
        if (!key.ok() || !value.ok())
            return call.reply(Error { !key.ok() ? key.error() : value.error() });
        Runtime::instance().spawn_blocking([&desktop = shell.desktop(), key = *key, value = *value, reply = call.reply] {
            auto stored = desktop.credential_set(key, value);
            reply(stored.ok() ? Result<json>(json(nullptr)) : Result<json>(Error { stored.error() }));
        });
    });
    shell.add_service("plugin:credentials|delete", [&shell](ServiceCall& call) {
        auto key = require_string(call.args, "key");
        if (!key.ok())
            return call.reply(Error { key.error() });
        Runtime::instance().spawn_blocking([&desktop = shell.desktop(), key = *key, reply = call.reply] {
            auto deleted = desktop.credential_delete(key);
            // Success is answered with null; a failure passes on the store's own message.
            reply(deleted.ok() ? Result<json>(json(nullptr)) : Result<json>(Error { deleted.error() }));
        });
    });
}

} // namespace caldora
