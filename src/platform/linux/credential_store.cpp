#include "platform/linux/credential_store.hpp"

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

Error failure(char const* operation, GError* error)
{
    std::string message = std::string(operation) + ": 系统凭据存储 (Secret Service) 不可用: " + (error ? error->message : "unknown error");
    if (error)
        g_error_free(error);
    return Error { message };
}

Result<void> valid(std::string const& key)
{
    if (key.empty())
        return Error { "credential key must not be empty" };
    return {};
}

} // namespace

Result<std::optional<std::string>> credential_get(std::string const& key)
{
    TRY(valid(key));
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(credential_schema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error)
        return failure("读取凭据失败", error);
    if (!secret)
        return std::optional<std::string>();
    std::string value = secret;
    secret_password_free(secret);
    return std::optional<std::string>(std::move(value));
}

Result<void> credential_set(std::string const& key, std::string const& value)
{
    TRY(valid(key));
    GError* error = nullptr;
    std::string const label = "Caldora: " + key;
    secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
        &error, "key", key.c_str(), nullptr);
    if (error)
        return failure("保存凭据失败", error);
    return {};
}

Result<void> credential_delete(std::string const& key)
{
    TRY(valid(key));
    GError* error = nullptr;
    secret_password_clear_sync(credential_schema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error)
        return failure("删除凭据失败", error);
    return {};
}

} // namespace caldora
