/*
 * Checks the autostart functions against real files, with XDG_CONFIG_HOME pointed into the test
 * environment's own root so that the entry there is the one read and written.
 */
#include "shell/autostart.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace caldora;

TEST(Autostart, EnableWritesAnEntryAndDisableRemovesIt)
{
    test::TestEnv env;
    env.env().set("XDG_CONFIG_HOME", (env.root() / "config").string());
    EXPECT_FALSE(autostart_enabled());
    // The space in the path shows why Exec is quoted: unquoted, it would split into a program and
    // an argument.
    ASSERT_TRUE(autostart_enable("/opt/My Apps/caldora").ok());
    EXPECT_TRUE(autostart_enabled());
    std::ifstream in(env.root() / "config/autostart/com.caldora.app.desktop");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Exec=\"/opt/My Apps/caldora\"\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("Type=Application\n"), std::string::npos);
    ASSERT_TRUE(autostart_disable().ok());
    EXPECT_FALSE(autostart_enabled());
    EXPECT_TRUE(autostart_disable().ok()); // already gone
}

TEST(Autostart, HiddenEntryCountsAsDisabled)
{
    test::TestEnv env;
    env.env().set("XDG_CONFIG_HOME", (env.root() / "config").string());
    std::filesystem::create_directories(env.root() / "config/autostart");
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the check reads it.
    std::ofstream(env.root() / "config/autostart/com.caldora.app.desktop") << "[Desktop Entry]\nHidden=true\n";
    EXPECT_FALSE(autostart_enabled());
}
