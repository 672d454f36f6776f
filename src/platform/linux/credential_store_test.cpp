/*
 * Points the session bus address at a socket path where no bus listens and checks that set, get,
 * delete and get-all each return a failure, and that the home directory holds no files afterwards.
 */
#include "platform/linux/credential_store.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>

using namespace caldora;

// Without a Secret Service every operation fails clearly, and nothing is kept anywhere else.
TEST(CredentialStore, NoSecretServiceIsAClearFailure)
{
    test::TestEnv env;
    env.env().set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (env.root() / "no-bus").string());
    env.env().unset("DISPLAY");
    auto stored = credential_set("api_key", "s3cret");
    ASSERT_FALSE(stored.ok());
    // Only the start is compared, because the text after it comes from the D-Bus error.
    EXPECT_TRUE(stored.error().starts_with("保存凭据失败: 系统凭据存储 (Secret Service) 不可用: ")) << stored.error();
    auto read = credential_get("api_key");
    ASSERT_FALSE(read.ok());
    EXPECT_TRUE(read.error().starts_with("读取凭据失败: ")) << read.error();
    EXPECT_FALSE(credential_delete("api_key").ok());
    auto all = credential_get_all();
    ASSERT_FALSE(all.ok());
    EXPECT_TRUE(all.error().starts_with("读取凭据失败: ")) << all.error();
    // An empty key is refused before libsecret is called.
    EXPECT_FALSE(credential_get("").ok());
    EXPECT_TRUE(std::filesystem::is_empty(env.home()) || !std::filesystem::exists(env.home()));
}
