// The credential store: secrets of the page kept in the Secret Service (libsecret), by key.
// There is no fallback: without a Secret Service the call fails with a clear message, and nothing
// is ever written in the clear.
#include "common/runtime.hpp"
#include "shell/gtk/service_args.hpp"
#include "shell/gtk/shell.hpp"

#include <libsecret/secret.h>

namespace caldora {

namespace {

SecretSchema const* credential_schema()
{
    static SecretSchema const schema = { "com.caldora.app.Credential", SECRET_SCHEMA_NONE,
        { { "key", SECRET_SCHEMA_ATTRIBUTE_STRING }, { nullptr, static_cast<SecretSchemaAttributeType>(0) } },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr };
    return &schema;
}

std::string failure(char const* operation, GError* error)
{
    std::string message = std::string(operation) + ": 系统凭据存储 (Secret Service) 不可用: " + (error ? error->message : "unknown error");
    if (error)
        g_error_free(error);
    return message;
}

Result<std::string> valid_key(json const& args)
{
    auto key = TRY(require_string(args, "key"));
    if (key.empty())
        return Error { "credential key must not be empty" };
    return key;
}

} // namespace

void register_credentials_service(Shell& shell)
{
    shell.add_service("plugin:credentials|get", [](ServiceCall& call) {
        auto key = valid_key(call.args);
        if (!key.ok())
            return call.reply(Error { key.error() });
        Runtime::instance().spawn_blocking([key = *key, reply = call.reply] {
            GError* error = nullptr;
            gchar* secret = secret_password_lookup_sync(credential_schema(), nullptr, &error, "key", key.c_str(), nullptr);
            if (error)
                return reply(Error { failure("读取凭据失败", error) });
            if (!secret)
                return reply(json(nullptr));
            std::string value = secret;
            secret_password_free(secret);
            reply(json(std::move(value)));
        });
    });
    shell.add_service("plugin:credentials|set", [](ServiceCall& call) {
        auto key = valid_key(call.args);
        auto value = require_string(call.args, "value");
        if (!key.ok() || !value.ok())
            return call.reply(Error { !key.ok() ? key.error() : value.error() });
        Runtime::instance().spawn_blocking([key = *key, value = *value, reply = call.reply] {
            GError* error = nullptr;
            std::string const label = "Caldora: " + key;
            secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                nullptr, &error, "key", key.c_str(), nullptr);
            if (error)
                return reply(Error { failure("保存凭据失败", error) });
            reply(json(nullptr));
        });
    });
    shell.add_service("plugin:credentials|delete", [](ServiceCall& call) {
        auto key = valid_key(call.args);
        if (!key.ok())
            return call.reply(Error { key.error() });
        Runtime::instance().spawn_blocking([key = *key, reply = call.reply] {
            GError* error = nullptr;
            secret_password_clear_sync(credential_schema(), nullptr, &error, "key", key.c_str(), nullptr);
            if (error)
                return reply(Error { failure("删除凭据失败", error) });
            reply(json(nullptr));
        });
    });
}

} // namespace caldora
