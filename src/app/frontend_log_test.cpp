#include "app/frontend_log.hpp"
#include "common/log.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace caldora;

namespace {

std::string read_file(std::filesystem::path const& p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The message part of every line of the log file.
std::vector<std::string> logged(std::filesystem::path const& file)
{
    std::vector<std::string> lines;
    std::istringstream in(read_file(file));
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

struct LogFixture : ::testing::Test {
    test::TestEnv env;
    std::filesystem::path dir = env.root() / "logs";
    void SetUp() override
    {
        reset_logging_for_tests();
        set_log_console_stream(stderr);
    }
    void TearDown() override { reset_logging_for_tests(); }
};

} // namespace

TEST_F(LogFixture, LevelNamesAndLineFormat)
{
    ASSERT_TRUE(install_logging(dir, nullptr).ok());
    struct Case {
        char const* level;
        char const* name; // nullptr: dropped by the warn filter
    };
    Case const cases[] = {
        { "  WARNING ", "WARN" }, { "warn", "WARN" }, { "Error", "ERROR" }, { "info", nullptr },
        { "log", nullptr }, { "", nullptr }, { "debug", nullptr }, { "trace", nullptr },
    };
    std::vector<std::string> expected;
    int n = 0;
    for (auto const& c : cases) {
        std::string message = "m" + std::to_string(n++);
        frontend_log(c.level, message);
        if (c.name)
            expected.push_back(std::string("[caldora_lib][") + c.name + "] " + message);
    }
    frontend_log("error", "");
    expected.push_back("[caldora_lib][ERROR] ");
    auto lines = logged(dir / "caldora.log");
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // "[YYYY-MM-DD][HH:MM:SS]" then target, level and message
        ASSERT_GE(lines[i].size(), 22u);
        EXPECT_EQ(lines[i][0], '[');
        EXPECT_EQ(lines[i][11], ']');
        EXPECT_EQ(lines[i][12], '[');
        EXPECT_EQ(lines[i][21], ']');
        EXPECT_EQ(lines[i].substr(22), expected[i]);
    }
    log_warn("caldora_lib::mcp_manager", "[mcp] server gone");
    EXPECT_EQ(logged(dir / "caldora.log").back().substr(22), "[caldora_lib::mcp_manager][WARN] [mcp] server gone");
}

TEST_F(LogFixture, KeysNeverReachTheLog)
{
    ASSERT_TRUE(install_logging(dir, nullptr).ok());
    frontend_log("error", "[AI] 401 Incorrect API key provided: sk-e2e-abcdefgh12349137");
    log_error("caldora_lib::git", "fatal: unable to access 'https://me:tok3n@git.example.com/a.git/'");
    auto lines = logged(dir / "caldora.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(22), "[caldora_lib][ERROR] [AI] 401 Incorrect API key provided: sk-…****");
    EXPECT_EQ(lines[1].substr(22), "[caldora_lib::git][ERROR] fatal: unable to access 'https://me:****@git.example.com/a.git/'");
}

TEST_F(LogFixture, MessagesAreCutAtACharacterBoundary)
{
    ASSERT_TRUE(install_logging(dir, nullptr).ok());
    std::string const exact(6000, 'a');
    std::string const over(6001, 'b');
    std::string const straddle = std::string(5998, 'c') + "中" + "tail"; // bytes 5999..6001 hold 中
    frontend_log("error", exact);
    frontend_log("error", over);
    frontend_log("error", straddle);
    auto lines = logged(dir / "caldora.log");
    ASSERT_EQ(lines.size(), 3u);
    auto message = [](std::string const& line) { return line.substr(line.find("[ERROR] ") + 8); };
    EXPECT_EQ(message(lines[0]), exact);
    EXPECT_EQ(message(lines[1]), std::string(6000, 'b'));
    EXPECT_EQ(message(lines[2]), std::string(5998, 'c'));
}

TEST_F(LogFixture, OversizedFileIsReplacedAtInstall)
{
    for (std::size_t size : { 40000u, 40001u }) {
        reset_logging_for_tests();
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "caldora.log", std::ios::trunc) << std::string(size, 'x');
        ASSERT_TRUE(install_logging(dir, nullptr).ok());
        log_warn("caldora_lib", "new");
        auto content = read_file(dir / "caldora.log");
        if (size == 40000u)
            EXPECT_EQ(content.substr(0, 40000), std::string(40000, 'x'));
        else
            EXPECT_EQ(content.find('x'), std::string::npos);
        EXPECT_NE(content.find("[caldora_lib][WARN] new"), std::string::npos);
    }
}

TEST_F(LogFixture, NothingIsWrittenBeforeInstall)
{
    frontend_log("error", "early");
    EXPECT_FALSE(std::filesystem::exists(dir / "caldora.log"));
    EXPECT_FALSE(log_enabled(LogLevel::Error));
}
