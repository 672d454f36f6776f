#include "shell/page_script.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>

using namespace caldora;

namespace {

std::string script_of_main()
{
    return page_script("main", "n", json::object(), { "caldora://app" });
}

} // namespace

// The page's own time-outs (a model service that falls silent) follow the test rig's factor.
TEST(PageScript, HandsThePageTheRigsTimeScale)
{
    EXPECT_NE(script_of_main().find("var TIME_SCALE = 1.0;"), std::string::npos);
    {
        test::TestEnv env(json { { "timeScale", 0.1 } });
        std::string const script = script_of_main();
        EXPECT_NE(script.find("var TIME_SCALE = 0.1;"), std::string::npos);
        EXPECT_NE(script.find("timeScale: TIME_SCALE"), std::string::npos);
    }
    // A factor that makes no sense leaves the page's waits as they are.
    test::TestEnv env(json { { "timeScale", -2 } });
    EXPECT_NE(script_of_main().find("var TIME_SCALE = 1.0;"), std::string::npos);
}
