/*
 * Reads, stores and deletes secrets through libsecret's blocking calls, finding each item by one
 * string attribute, "key". The single-key functions refuse an empty key first, then make one call
 * and turn a GError into a failed Result. Reading everything tries one batch search that loads the
 * secrets too, and on failure searches again and reads item by item. Nothing is cached here, so
 * each call asks the service again.
 */
#include "platform/linux/credential_store.hpp"

#include <libsecret/secret.h>

namespace caldora {

namespace {

SecretSchema const* credential_schema()
{
    // The entry with a null name ends the attribute list. Calls that use this schema pass
    // attribute name and value pairs in the same way, closed by a null.
    static SecretSchema const schema = { "com.caldora.app.Credential", SECRET_SCHEMA_NONE,
        { { "key", SECRET_SCHEMA_ATTRIBUTE_STRING }, { nullptr, static_cast<SecretSchemaAttributeType>(0) } },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr };
    return &schema;
}

// Takes ownership of error: its text is copied into the message before it is freed, so the caller
// must not touch it afterwards.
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
    // Null without an error means no item has this key. That is a success with an empty optional,
    // which is why the error has to be tested first.
    if (!secret)
        return std::optional<std::string>();
    // The secret is copied up to its first NUL byte, then libsecret's own buffer is released with
    // the function meant for passwords.
    std::string value = secret;
    secret_password_free(secret);
    return std::optional<std::string>(std::move(value));
}

namespace {

// Adds the key and secret of one found item; false when the item could not give its secret.
bool add_item(std::map<std::string, std::string>& values, SecretRetrievable* item, bool loaded)
{
    GHashTable* attributes = secret_retrievable_get_attributes(item);
    auto const* key = attributes ? static_cast<char const*>(g_hash_table_lookup(attributes, "key")) : nullptr;
    SecretValue* value = nullptr;
    // Both branches hand back a reference owned here, or null, so one unref below serves either.
    if (loaded && SECRET_IS_ITEM(item))
        value = secret_item_get_secret(SECRET_ITEM(item));
    else
        value = secret_retrievable_retrieve_secret_sync(item, nullptr, nullptr);
    // An item with a missing or empty key is skipped. The key text belongs to the attributes
    // table, so the table is released only after the map has its copy.
    if (key && *key && value) {
        gsize length = 0;
        char const* text = secret_value_get(value, &length);
        // The explicit length keeps NUL bytes inside a secret. If two items share a key, emplace
        // keeps the first one found.
        if (text)
            values.emplace(key, std::string(text, length));
    }
    if (value)
        secret_value_unref(value);
    if (attributes)
        g_hash_table_unref(attributes);
    return value != nullptr;
}

} // namespace

Result<std::map<std::string, std::string>> credential_get_all()
{
    // Without the ALL flag a search returns a single match; UNLOCK also asks for locked items to
    // be unlocked.
    auto const all = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    std::map<std::string, std::string> values;
    GError* error = nullptr;
    // The fast way: every secret loaded with the search, in one exchange.
    GList* found = secret_password_search_sync(credential_schema(), static_cast<SecretSearchFlags>(all | SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &error, nullptr);
    if (!error) {
        for (GList* it = found; it; it = it->next)
            add_item(values, static_cast<SecretRetrievable*>(it->data), true);
        g_list_free_full(found, g_object_unref);
        return values;
    }
    // An item removed between the search and the loading (another window deleting a key) fails
    // the batch; then each item is read on its own and one that has gone is left out.
    g_clear_error(&error);
    // The error pointer is null again here, as GLib requires before reuse, so an error now means
    // that the plain search failed too.
    found = secret_password_search_sync(credential_schema(), all, nullptr, &error, nullptr);
    if (error)
        return failure("读取凭据失败", error);
    for (GList* it = found; it; it = it->next)
        add_item(values, static_cast<SecretRetrievable*>(it->data), false);
    g_list_free_full(found, g_object_unref);
    return values;
}

Result<void> credential_set(std::string const& key, std::string const& value)
{
    TRY(valid(key));
    GError* error = nullptr;
    std::string const label = "Caldora: " + key;
    // An item already stored under the same key is updated, not duplicated. The label shows the
    // key name but not the secret.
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
    // Removing nothing is not an error in libsecret, so deleting an absent key succeeds.
    secret_password_clear_sync(credential_schema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error)
        return failure("删除凭据失败", error);
    return {};
}

} // namespace caldora
