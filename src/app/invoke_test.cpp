// The test driver end to end: the real binary, its data directory from the environment.
#include "support/test_commands.hpp"
#include "support/test_env.hpp"

#include "common/process.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace caldora;

TEST(Invoke, SingleCallAnswersAndLogs)
{
    test::TestEnv env;
    ProcessOptions options;
    options.argv = { std::getenv("CALDORA_INVOKE"), "frontend_log", R"({"level":"warn","message":"hi"})" };
    options.timeout = std::chrono::seconds(60);
    auto result = run_process(options);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_EQ(result->out, "null\n");
    std::ifstream log(env.data_dir() / "logs" / "caldora.log");
    std::stringstream ss;
    ss << log.rdbuf();
    EXPECT_NE(ss.str().find("][caldora_lib][WARN] hi\n"), std::string::npos);

    options.argv = { std::getenv("CALDORA_INVOKE"), "mac_notes_create", R"({"body":"x"})" };
    result = run_process(options);
    EXPECT_EQ(result->exit_code, 1);
    EXPECT_EQ(result->err, "command mac_notes_create missing required key title\n");

    options.argv = { std::getenv("CALDORA_INVOKE"), "Frontend_log", "{}" };
    result = run_process(options);
    EXPECT_EQ(result->exit_code, 1);
    EXPECT_EQ(result->err, "Command Frontend_log not found\n");

    // A long name is quoted only in part.
    options.argv = { std::getenv("CALDORA_INVOKE"), std::string(100000, 'x'), "{}" };
    result = run_process(options);
    EXPECT_EQ(result->exit_code, 1);
    EXPECT_EQ(result->err, "Command " + std::string(64, 'x') + "… not found\n");
}

TEST(Invoke, DeeplyNestedArgumentsAreRefused)
{
    test::TestEnv env;
    // As deep as one command-line argument can hold (the system caps each at 128 KiB).
    std::string const deep = R"({"level":"warn","message":)" + std::string(60000, '[') + std::string(60000, ']') + "}";
    ProcessOptions options;
    options.argv = { std::getenv("CALDORA_INVOKE"), "frontend_log", deep };
    options.timeout = std::chrono::seconds(60);
    auto result = run_process(options);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->exit_code, 2);
    EXPECT_EQ(result->err, "arguments are not JSON: JSON nested deeper than 512 levels\n");

    // Within the limit the call goes through to the argument check.
    options.argv = { std::getenv("CALDORA_INVOKE"), "frontend_log", R"({"level":"warn","message":)" + std::string(500, '[') + std::string(500, ']') + "}" };
    result = run_process(options);
    EXPECT_EQ(result->exit_code, 1);
    EXPECT_NE(result->err.find("message"), std::string::npos) << result->err;

    // In lines mode the deep line is answered as malformed and the next one still runs.
    options.argv = { std::getenv("CALDORA_INVOKE") };
    options.input = R"({"id":1,"cmd":"frontend_log","args":)" + std::string(100000, '[') + std::string(100000, ']') + "}\n"
        + R"({"id":2,"cmd":"frontend_log","args":{"level":"warn","message":"after"}})" + "\n";
    result = run_process(options);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->exit_code, 0) << result->err;
    EXPECT_NE(result->out.find(R"({"id":null,"err":"malformed request line"})"), std::string::npos) << result->out;
    EXPECT_NE(result->out.find(R"({"id":2,"ok":null})"), std::string::npos) << result->out;
}

TEST(Invoke, LinesModeAnswersEveryRequestWithItsId)
{
    test::TestEnv env;
    auto lines = test::invoke_lines({
        { { "id", 1 }, { "cmd", "frontend_log" }, { "args", { { "level", "error" }, { "message", "boom" } } } },
        { { "id", "two" }, { "cmd", "nope" }, { "args", json::object() } },
        { { "id", 3 }, { "cmd", "mac_notes_create" }, { "args", { { "body", "x" } } } },
    });
    std::map<std::string, json> answers;
    std::vector<json> events;
    for (auto const& line : lines) {
        if (line.contains("event"))
            events.push_back(line);
        else
            answers[line["id"].dump()] = line;
    }
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers["1"], (json { { "id", 1 }, { "ok", nullptr } }));
    EXPECT_EQ(answers["\"two\""]["err"], "Command nope not found");
    EXPECT_EQ(answers["3"]["err"], "command mac_notes_create missing required key title");
    // The error record also went to the web-view target.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], "log://log");
    EXPECT_EQ(events[0]["payload"]["message"], "boom");
}
