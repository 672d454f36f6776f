#include "app/dispatcher.hpp"

#include "support/fake_desktop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace caldora;

namespace {

struct Answers {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, Result<json>>> list;

    Reply reply_for(std::string tag)
    {
        return [this, tag](Result<json> r) {
            std::lock_guard lock(mutex);
            list.emplace_back(tag, std::move(r));
            changed.notify_all();
        };
    }
    void wait_for(std::size_t n)
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return list.size() >= n; }));
    }
};

Result<json> call(Dispatcher& d, std::string const& name, json args)
{
    Answers answers;
    EXPECT_TRUE(d.dispatch(name, std::move(args), answers.reply_for(name)));
    answers.wait_for(1);
    return answers.list.front().second;
}

} // namespace

TEST(CommandTable, HasEveryCommandOnceWithElevenSync)
{
    auto rows = command_table();
    EXPECT_EQ(rows.size(), 128u);
    std::set<std::string_view> names;
    std::size_t sync = 0;
    for (auto const& row : rows) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        EXPECT_GE(row.name.size(), 7u);
        EXPECT_LE(row.name.size(), 47u);
        sync += row.mode == CommandMode::Sync;
    }
    EXPECT_EQ(sync, 11u);
}

TEST(Dispatcher, EveryRowIsBoundOnceAndRequiredFirstKeysAreChecked)
{
    test::FakeDesktop desktop;
    AppState state(null_event_sink(), desktop);
    Dispatcher dispatcher(state);
    register_all_commands(dispatcher, state);
    EXPECT_TRUE(dispatcher.unbound().empty());

    for (auto const& row : command_table()) {
        if (row.args.empty() || row.args.front().optional)
            continue;
        auto result = call(dispatcher, std::string(row.name), json::object());
        ASSERT_FALSE(result.ok()) << row.name;
        EXPECT_EQ(result.error(), "command " + std::string(row.name) + " missing required key " + std::string(row.args.front().key));
    }
}

TEST(Dispatcher, UnknownNamesAreNotHandled)
{
    test::FakeDesktop desktop;
    AppState state(null_event_sink(), desktop);
    Dispatcher dispatcher(state);
    register_all_commands(dispatcher, state);
    for (std::string name : { "Frontend_log", "frontend_log ", "FRONTEND_LOG", "nope", "" }) {
        EXPECT_FALSE(dispatcher.dispatch(name, json::object(), [](Result<json>) { FAIL() << "answered"; })) << name;
    }
    EXPECT_EQ(command_not_found("frontend_log "), "Command frontend_log  not found");
    EXPECT_EQ(command_not_found(std::string(1 << 20, 'n')), "Command " + std::string(64, 'n') + "… not found");
}

TEST(Dispatcher, ArgumentDecodingTable)
{
    struct Case {
        char const* command;
        char const* args;
        char const* error_prefix; // "" means the arguments are accepted
    };
    Case const cases[] = {
        { "reveal_in_file_system", R"({"path":"/x","isDirectory":"yes"})", "invalid args `isDirectory` for command `reveal_in_file_system`: " },
        { "mac_notes_search", R"({"query":"a","limit":-1})", "invalid args `limit` for command `mac_notes_search`: " },
        { "mac_notes_search", R"({"query":"a","limit":null})", "" },
        { "mac_notes_search", R"({"query":"a"})", "" },
        { "mac_notes_create", R"({"body":"x"})", "command mac_notes_create missing required key title" },
        { "mac_calendar_authorization_status", R"({})", "" },
        { "terminal_resize", R"({"sessionId":"s","cols":65535,"rows":1})", "" },
        { "terminal_resize", R"({"sessionId":"s","cols":65536,"rows":1})", "invalid args `cols` for command `terminal_resize`: " },
        { "terminal_resize", R"({"sessionId":"s","cols":80.5,"rows":1})", "invalid args `cols` for command `terminal_resize`: " },
        { "git_log", R"({"repoPath":"/r","limit":4294967295})", "" },
        { "git_log", R"({"repoPath":"/r","limit":4294967296})", "invalid args `limit` for command `git_log`: " },
        { "memory_read_daily_files", R"({"limit":18446744073709551615})", "" },
        { "memory_delete_fact", R"({"id":-9223372036854775808})", "" },
        { "memory_delete_fact", R"({"id":9223372036854775808})", "invalid args `id` for command `memory_delete_fact`: " },
        { "memory_delete_fact", R"({"id":1.5})", "invalid args `id` for command `memory_delete_fact`: " },
        { "mp_upload_material", R"({"accessToken":"t","fileBytes":[0,255],"fileName":"a","mimeType":"b"})", "" },
        { "mp_upload_material", R"({"accessToken":"t","fileBytes":[256],"fileName":"a","mimeType":"b"})", "invalid args `fileBytes` for command `mp_upload_material`: " },
        { "mp_upload_material", R"({"accessToken":"t","fileBytes":[-1],"fileName":"a","mimeType":"b"})", "invalid args `fileBytes` for command `mp_upload_material`: " },
        { "git_stage", R"({"repoPath":"/r","paths":["a",1]})", "invalid args `paths` for command `git_stage`: " },
        { "frontend_log", R"({"level":null,"message":"m"})", "invalid args `level` for command `frontend_log`: " },
        { "frontend_log", R"({"level":"warn","message":"m","extra":1,"level_name":"x"})", "" },
        { "hub_register_cron", R"({"task":5})", "invalid args `task` for command `hub_register_cron`: " },
        { "mcp_call_tool", R"({"serverId":"s","toolName":"t","arguments":null})", "" },
        { "mcp_call_tool", R"({"serverId":"s","toolName":"t","arguments":[1]})", "" },
        { "mac_calendar_events", R"({"startTs":1.5,"endTs":2})", "" },
    };
    for (auto const& c : cases) {
        auto const* spec = find_command(c.command);
        ASSERT_NE(spec, nullptr) << c.command;
        auto result = validate_args(*spec, json::parse(c.args));
        if (std::string_view(c.error_prefix).empty()) {
            EXPECT_TRUE(result.ok()) << c.command << " " << c.args << ": " << result.error();
        } else {
            ASSERT_FALSE(result.ok()) << c.command << " " << c.args;
            EXPECT_EQ(result.error().rfind(c.error_prefix, 0), 0u) << result.error();
            if (std::string_view(c.error_prefix).starts_with("invalid"))
                EXPECT_GT(result.error().size(), std::string_view(c.error_prefix).size()) << "description missing";
        }
    }
    // A wrong argument is quoted only in part.
    auto huge = validate_args(*find_command("terminal_resize"), json { { "sessionId", "s" }, { "cols", std::string(1 << 20, 'c') }, { "rows", 1 } });
    EXPECT_EQ(huge.error(), "invalid args `cols` for command `terminal_resize`: invalid type: string \"" + std::string(64, 'c') + "…\", expected u16");

    auto const* spec = find_command("frontend_log");
    auto bytes = validate_args(*spec, json::object(), true);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(), "command frontend_log expected a value for key level but the IPC call used a bytes payload");
}

TEST(Dispatcher, AsyncCommandDoesNotDelaySyncOne)
{
    test::FakeDesktop desktop;
    AppState state(null_event_sink(), desktop);
    Dispatcher dispatcher(state);
    std::mutex gate_mutex;
    std::condition_variable gate;
    bool open = false;
    dispatcher.bind("fetch_webpage", [&](CommandArgs const&) -> Result<json> {
        std::unique_lock lock(gate_mutex);
        gate.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
        return json("slow");
    });
    dispatcher.bind("frontend_log", [](CommandArgs const&) -> Result<json> { return json(nullptr); });

    Answers answers;
    ASSERT_TRUE(dispatcher.dispatch("fetch_webpage", json { { "url", "x" } }, answers.reply_for("async")));
    ASSERT_TRUE(dispatcher.dispatch("frontend_log", json { { "level", "x" }, { "message", "y" } }, answers.reply_for("sync")));
    {
        std::lock_guard lock(answers.mutex);
        ASSERT_EQ(answers.list.size(), 1u);
        EXPECT_EQ(answers.list[0].first, "sync");
    }
    {
        std::lock_guard lock(gate_mutex);
        open = true;
    }
    gate.notify_all();
    answers.wait_for(2);
    EXPECT_EQ(answers.list[1].first, "async");
    EXPECT_EQ(answers.list[1].second.value(), json("slow"));
}

TEST(Dispatcher, HandlerErrorsPassThroughAndMissingStateIsReported)
{
    test::FakeDesktop desktop;
    AppState state(null_event_sink(), desktop);
    Dispatcher dispatcher(state);
    dispatcher.bind("fetch_webpage", [](CommandArgs const&) -> Result<json> { return Error { "抓取网页失败: boom" }; });
    dispatcher.bind("workspace_get_info", [](CommandArgs const&) -> Result<json> { return json(nullptr); });
    EXPECT_EQ(call(dispatcher, "fetch_webpage", json { { "url", "u" } }).error(), "抓取网页失败: boom");
    EXPECT_EQ(call(dispatcher, "workspace_get_info", json::object()).error(),
        "state not managed for field `state` on command `workspace_get_info`. You must call `.manage()` before using this command");
}
