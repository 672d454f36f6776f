/*
 * Tests the manager from outside, mostly through the registered mcp_* commands, against a Python
 * script acting as the server. The script logs its starts and the messages it receives, and the
 * tests read that log to check the exact handshake, count processes and find their ids. McpFixture
 * gives each test its own environment and log. Background tasks are off unless a test asks for
 * them, so start counts depend only on the calls made. The tests cover calls, reconnection,
 * refusals, shutdown and saving.
 */
#include "mcp/commands.hpp"
#include "mcp/mcp_manager.hpp"

#include "common/process.hpp"

#include "support/test_commands.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

using namespace caldora;
using namespace std::chrono_literals;

namespace {

// CALDORA_SOURCE_DIR must be set, as the script is run from the source tree.
std::string fake_server_path()
{
    return std::string(std::getenv("CALDORA_SOURCE_DIR")) + "/tests/fixtures/fake_mcp_server.py";
}

// A file that does not exist yet gives an empty list, which lets tests poll the log before the
// server has written it.
std::vector<std::string> read_lines(std::filesystem::path const& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Process ids of the server's starts, in order.
std::vector<pid_t> started_pids(std::filesystem::path const& log)
{
    std::vector<pid_t> pids;
    for (auto const& l : read_lines(log))
        if (l.starts_with("start "))
            pids.push_back(std::stoi(l.substr(6)));
    return pids;
}

// Counts processes ever started, not those still alive; a value of 2 after one connect means one
// reconnect.
std::size_t starts(std::filesystem::path const& log)
{
    std::size_t n = 0;
    for (auto const& l : read_lines(log))
        n += l.starts_with("start");
    return n;
}

struct McpFixture : ::testing::Test {
    // Polls and time-outs run twice as fast: a request times out after 15 s, which leaves a
    // Python server room to start on a loaded machine.
    test::TestEnv env { json { { "timeScale", 0.5 } } };
    // Declared after env because its initialiser uses it; members are built in order of
    // declaration.
    std::filesystem::path log = env.root() / "fake.log";
    std::shared_ptr<McpManager> manager;
    test::TestCommands commands;

    // With the default options nothing connects or reconnects by itself. An ASSERT in here ends
    // only this helper, not the test that called it.
    void start(McpManager::Options options = { .monitor_period = 5s, .background_tasks = false })
    {
        auto m = McpManager::init(env.data_dir(), options);
        ASSERT_TRUE(m.ok()) << m.error();
        manager = *m;
        // Emptied first, so a second start() in the same test binds the commands to the new
        // manager and not to the old one.
        commands = test::TestCommands {};
        register_mcp_commands(commands, manager);
    }

    // CONFIGURED is there to be read back by the test of the server's environment; FAKE_MCP_LOG
    // tells the script where to log.
    json fake_config(std::string const& id, bool auto_connect = false)
    {
        return json { { "id", id }, { "name", "Fake " + id }, { "command", "python3" }, { "args", { fake_server_path() } },
            { "env", { { "FAKE_MCP_LOG", log.string() }, { "CONFIGURED", "yes" } } }, { "autoConnect", auto_connect } };
    }

    Result<json> call(std::string const& name, json const& args = json::object()) { return commands.call(name, args); }

    // Gives null for an id that is not listed, so a comparison with an expected status fails
    // instead of crashing.
    json status_of(std::string const& id)
    {
        auto list = call("mcp_list_servers");
        for (auto const& s : *list)
            if (s["id"] == id)
                return s;
        return nullptr;
    }

    // Ends the server processes while env, which holds their log, still exists.
    void TearDown() override
    {
        if (manager)
            manager->shutdown();
    }
};

} // namespace

TEST_F(McpFixture, HandshakeAndToolListAreExact)
{
    start();
    ASSERT_TRUE(call("mcp_add_server", { { "config", fake_config("fake") } }).ok());
    auto tools = call("mcp_connect", { { "serverId", "fake" } });
    ASSERT_TRUE(tools.ok()) << tools.error();
    auto lines = read_lines(log);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], R"(recv {"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"Caldora","version":"5.0.1"},"protocolVersion":"2024-11-05"}})");
    EXPECT_EQ(lines[2], R"(recv {"jsonrpc":"2.0","method":"notifications/initialized","params":null})");
    EXPECT_EQ(lines[3], R"(recv {"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})");

    // Pins the defaults of parse_tools: a missing description becomes an empty string, and "plain"
    // gets the object schema without properties.
    EXPECT_EQ(tools->dump(),
        R"([{"serverId":"fake","serverName":"Fake fake","name":"echo","description":"Echoes","inputSchema":{"type":"object"}},)"
        R"({"serverId":"fake","serverName":"Fake fake","name":"legacy","description":"","inputSchema":{"type":"string"}},)"
        R"({"serverId":"fake","serverName":"Fake fake","name":"plain","description":"","inputSchema":{"type":"object","properties":{}}}])");
    // A null serverId lists the tools of all servers, while an unknown one gives an empty list and
    // no error.
    EXPECT_EQ(call("mcp_list_tools", { { "serverId", nullptr } })->size(), 3u);
    EXPECT_EQ(call("mcp_list_tools", { { "serverId", "nobody" } })->size(), 0u);
    auto status = status_of("fake");
    EXPECT_EQ(status.dump(), R"({"id":"fake","name":"Fake fake","builtin":false,"transport":"stdio","status":"connected","toolCount":3,"autoConnect":false,"lastError":null})");
}

TEST_F(McpFixture, ToolCallsRunConcurrentlyAndReportErrors)
{
    // The server inherits the environment, except the application's own service keys.
    env.env().set("CALDORA_SECRET_TOKEN", "s3cret");
    env.env().set("HTTPS_PROXY", "http://127.0.0.1:3128");
    start();
    ASSERT_TRUE(call("mcp_add_server", { { "config", fake_config("fake") } }).ok());
    ASSERT_TRUE(call("mcp_connect", { { "serverId", "fake" } }).ok());

    // Records the order in which answers arrive. "fast" is sent second but must come first, which
    // would fail if one call held back the next.
    std::vector<std::string> order;
    std::mutex mutex;
    std::thread slow([&] {
        auto r = call("mcp_call_tool", { { "serverId", "fake" }, { "toolName", "slow" }, { "arguments", json::object() } });
        std::lock_guard lock(mutex);
        order.push_back(r.ok() ? r->get<std::string>() : r.error());
    });
    // Gives the slow call time to reach the server before the fast one is sent.
    std::this_thread::sleep_for(200ms);
    auto fast = call("mcp_call_tool", { { "serverId", "fake" }, { "toolName", "fast" }, { "arguments", nullptr } });
    {
        std::lock_guard lock(mutex);
        order.push_back(fast.ok() ? fast->get<std::string>() : fast.error());
    }
    // After the join no other thread touches the order, so it can be read without the mutex.
    slow.join();
    EXPECT_EQ(order, (std::vector<std::string> { "fast", "slow" }));

    // Sends a non-ASCII key there and back to show that the arguments arrive unchanged.
    auto echoed = call("mcp_call_tool", { { "serverId", "fake" }, { "toolName", "echo" }, { "arguments", { { "中", 1 } } } });
    ASSERT_TRUE(echoed.ok());
    EXPECT_EQ(json::parse((*echoed)["content"][0]["text"].get<std::string>()), (json { { "中", 1 } }));

    // The server's own error code and message must reach the caller.
    auto err = call("mcp_call_tool", { { "serverId", "fake" }, { "toolName", "err" }, { "arguments", nullptr } });
    EXPECT_EQ(err.error(), "MCP 错误 -32000: tool failed");
    auto noise = call("mcp_call_tool", { { "serverId", "fake" }, { "toolName", "noise" }, { "arguments", nullptr } });
    ASSERT_TRUE(noise.ok()) << noise.error();
    // Blanks around the text belong to the result and must not be trimmed.
    EXPECT_EQ(*noise, "  padded  ");
    auto timed_out = call("mcp_call_tool", { { "serverId", "fake" }, { "toolName", "hang" }, { "arguments", nullptr } });
    EXPECT_EQ(timed_out.error(), "MCP 请求超时: tools/call");
    // Covers the tool error and the time-out above: in both cases the process lives on, so
    // call_tool must not replace it.
    EXPECT_EQ(starts(log), 1u) << "errors from a live server do not reconnect it";

    // Asks the server which variables it sees. The configured one and the proxy must arrive, HOME
    // must be the test's own, and the two CALDORA_ names must be missing.
    auto envs = call("mcp_call_tool",
        { { "serverId", "fake" }, { "toolName", "env" }, { "arguments", { "CONFIGURED", "CALDORA_SECRET_TOKEN", "CALDORA_TEST_CONFIG", "HOME", "HTTPS_PROXY" } } });
    ASSERT_TRUE(envs.ok());
    EXPECT_EQ((*envs)["CONFIGURED"], "yes");
    EXPECT_TRUE((*envs)["CALDORA_SECRET_TOKEN"].is_null());
    EXPECT_TRUE((*envs)["CALDORA_TEST_CONFIG"].is_null());
    EXPECT_EQ((*envs)["HOME"], env.home().string());
    EXPECT_EQ((*envs)["HTTPS_PROXY"], "http://127.0.0.1:3128");

    // An answer nested past the limit fails its call at once with a clear message; the
    // connection lives on.
    auto deep = call("mcp_call_tool", { { "serverId", "fake" }, { "toolName", "deep" }, { "arguments", nullptr } });
    EXPECT_EQ(deep.error(), "MCP 响应无法解析: JSON 嵌套超过 512 层");
    EXPECT_EQ(*call("mcp_call_tool", { { "serverId", "fake" }, { "toolName", "fast" }, { "arguments", nullptr } }), "fast");
    EXPECT_EQ(starts(log), 1u);
}

TEST_F(McpFixture, DeadServerIsReconnectedBeforeTheAnswer)
{
    start();
    ASSERT_TRUE(call("mcp_add_server", { { "config", fake_config("fake") } }).ok());
    ASSERT_TRUE(call("mcp_connect", { { "serverId", "fake" } }).ok());
    // The server exits during this call. The caller still gets the original error, as the request
    // is not sent again.
    auto died = call("mcp_call_tool", { { "serverId", "fake" }, { "toolName", "die" }, { "arguments", nullptr } });
    EXPECT_EQ(died.error(), "MCP 响应通道已关闭: tools/call");
    // Checked without polling: the reconnect runs inside the failed call, so the second process is
    // already up when the error is returned.
    EXPECT_EQ(starts(log), 2u);
    EXPECT_EQ(status_of("fake")["status"], "connected");
    auto again = call("mcp_call_tool", { { "serverId", "fake" }, { "toolName", "fast" }, { "arguments", nullptr } });
    EXPECT_EQ(*again, "fast");
}

TEST_F(McpFixture, MonitorReconnectsAKilledServer)
{
    start({ .monitor_period = 2s, .background_tasks = true }); // a pass a second at this time scale
    ASSERT_TRUE(call("mcp_add_server", { { "config", fake_config("fake") } }).ok());
    ASSERT_TRUE(call("mcp_connect", { { "serverId", "fake" } }).ok());
    ASSERT_EQ(starts(log), 1u);
    // No command is sent to the server after this, so only the monitor can notice the loss.
    ASSERT_EQ(::kill(started_pids(log).at(0), SIGKILL), 0);
    // Waits at most 1200 times 50 ms, that is 60 seconds, and leaves the loop as soon as the
    // second start is logged.
    for (int i = 0; i < 1200 && starts(log) < 2; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(starts(log), 2u);
    // The start is logged before the handshake is finished, so the status needs a wait of its own.
    for (int i = 0; i < 1200 && status_of("fake")["status"] != "connected"; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(status_of("fake")["status"], "connected");
}

TEST_F(McpFixture, RefusalsDisconnectAndRemoval)
{
    start();
    // Adding accepts servers that cannot be connected; the refusal comes from connect, which also
    // records it in the status.
    ASSERT_TRUE(call("mcp_add_server", { { "config", { { "id", "remote" }, { "name", "R" }, { "url", "https://x.test/sse" }, { "transport", "sse" } } } }).ok());
    ASSERT_TRUE(call("mcp_add_server", { { "config", { { "id", "nocmd" }, { "name", "N" } } } }).ok());
    EXPECT_EQ(call("mcp_connect", { { "serverId", "remote" } }).error(), "当前版本暂不支持 SSE MCP Server");
    EXPECT_EQ(status_of("remote")["status"], "error");
    EXPECT_EQ(call("mcp_connect", { { "serverId", "nocmd" } }).error(), "stdio MCP Server 缺少 command");
    EXPECT_EQ(call("mcp_connect", { { "serverId", "ghost" } }).error(), "未找到 MCP Server: ghost");
    // An id of 10 << 20 = 10485760 characters must not be echoed whole: the message quotes the
    // first 64 and an ellipsis.
    EXPECT_EQ(call("mcp_get_server_config", { { "serverId", std::string(10 << 20, 'g') } }).error(), "未找到 MCP Server: " + std::string(64, 'g') + "…");
    // A command that does not exist shows up only when the process is started, and the same text
    // is kept as lastError.
    auto missing = call("mcp_add_server", { { "config", { { "id", "gone" }, { "name", "G" }, { "command", "caldora-no-such-binary" } } } });
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(call("mcp_connect", { { "serverId", "gone" } }).error(), "启动 MCP Server 失败: No such file or directory");
    EXPECT_EQ(status_of("gone")["lastError"], "启动 MCP Server 失败: No such file or directory");

    ASSERT_TRUE(call("mcp_add_server", { { "config", fake_config("fake") } }).ok());
    ASSERT_TRUE(call("mcp_connect", { { "serverId", "fake" } }).ok());
    // "nocmd" is known but never got a client, which is a different error from an unknown id.
    EXPECT_EQ(call("mcp_call_tool", { { "serverId", "nocmd" }, { "toolName", "x" }, { "arguments", nullptr } }).error(), "MCP Server 未连接: nocmd");
    EXPECT_TRUE(call("mcp_disconnect", { { "serverId", "fake" } })->is_null());
    EXPECT_EQ(status_of("fake")["status"], "disconnected");
    // Signal 0 only asks whether the process exists. A child that has ended but not been waited
    // for would still count, so this proves the reaping too.
    EXPECT_NE(::kill(started_pids(log).at(0), 0), 0) << "disconnect must end and reap the process";

    EXPECT_EQ(call("mcp_remove_server", { { "serverId", "time" } }).error(), "内置 MCP Server 不能删除: time");
    EXPECT_EQ(call("mcp_remove_server", { { "serverId", "ghost" } }).error(), "未找到 MCP Server: ghost");
    // Replacing a built-in server by one's own entry is allowed, yet its id still marks it as
    // built in, so removal stays refused.
    ASSERT_TRUE(call("mcp_add_server", { { "config", { { "id", "github" }, { "name", "mine" }, { "command", "npx" } } } }).ok());
    EXPECT_EQ(call("mcp_remove_server", { { "serverId", "github" } }).error(), "内置 MCP Server 不能删除: github");
    ASSERT_TRUE(call("mcp_remove_server", { { "serverId", "fake" } }).ok());

    auto path = env.data_dir() / "mcp_servers.json";
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The file holds the servers' env entries, so only its owner may read it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto saved = json::parse(std::ifstream(path));
    // The removed server is gone from the file, the replaced one has its new name, and a built-in
    // one the test never touched is there as well.
    EXPECT_FALSE(saved["mcpServers"].contains("fake"));
    EXPECT_EQ(saved["mcpServers"]["github"]["name"], "mine");
    EXPECT_TRUE(saved["mcpServers"].contains("puppeteer"));

    auto config = call("mcp_get_server_config", { { "serverId", "nocmd" } });
    // Shows what a configuration with only an id and a name is filled up with: stdio transport, no
    // command, empty args and env, and no automatic connection.
    EXPECT_EQ(config->dump(), R"({"id":"nocmd","name":"N","builtin":false,"transport":"stdio","command":null,"args":[],"env":{},"url":null,"autoConnect":false})");
}

TEST_F(McpFixture, AnArgumentOrVariableHoldingANulStartsNothing)
{
    start();
    // The length is given because a plain literal would end at the NUL and leave just "a".
    std::string const cut("a\0b", 3);
    json with_arg = fake_config("arg");
    with_arg["args"].push_back(cut);
    json with_env = fake_config("env");
    with_env["env"]["EXTRA"] = cut;
    // One configuration has the NUL in an argument, the other in a variable. Both can be added;
    // connecting must fail before any process exists.
    for (auto const& config : { with_arg, with_env }) {
        ASSERT_TRUE(call("mcp_add_server", { { "config", config } }).ok());
        auto connected = call("mcp_connect", { { "serverId", config["id"] } });
        ASSERT_FALSE(connected.ok()) << "started on a cut value: " << config.dump();
        EXPECT_EQ(connected.error(), kNulByteMessage);
        EXPECT_EQ(status_of(config["id"])["lastError"], kNulByteMessage);
    }
    // The script logs its start first thing, so an empty count shows that neither configuration
    // ran even with a shortened value.
    EXPECT_EQ(starts(log), 0u);
}

TEST_F(McpFixture, ShutdownEndsAServerThatNeverAnswersItsHandshake)
{
    env.set_rig(json { { "timeScale", 100 } }); // a request would wait 50 minutes
    auto config = fake_config("mute", true);
    config["env"]["FAKE_MCP_SILENT"] = "1";
    std::filesystem::create_directories(env.data_dir());
    // Written before init(), which reads the file once and then starts the thread that connects
    // this server.
    std::ofstream(env.data_dir() / "mcp_servers.json") << persisted_mcp_config({ *mcp_config_from_json(config) });
    // Made without start(), so the fixture's own manager stays empty and TearDown does not call
    // shutdown a second time.
    auto m = McpManager::init(env.data_dir(), { .monitor_period = 5s, .background_tasks = true });
    ASSERT_TRUE(m.ok()) << m.error();
    auto mute = *m;
    // Wait until the handshake is under way: the server has logged its initialize request.
    for (int i = 0; i < 1200 && read_lines(log).size() < 2; ++i)
        std::this_thread::sleep_for(50ms);
    // Two lines are the start and the initialize request, so the connect thread is now waiting for
    // an answer that will not come.
    ASSERT_GE(read_lines(log).size(), 2u);
    auto const pid = started_pids(log).at(0);

    std::promise<void> finished;
    auto done = finished.get_future();
    // Runs on its own thread so that the test can put a limit on the wait instead of hanging with
    // it.
    std::thread quitting([&] {
        mute->shutdown();
        finished.set_value();
    });
    // Far below the request's own time-out: shutdown ended the server instead of waiting.
    bool const returned = done.wait_for(120s) == std::future_status::ready;
    // If shutdown is stuck, killing the server ends the handshake it waits for, so the join below
    // can finish and the test fails properly.
    if (!returned)
        ::kill(pid, SIGKILL);
    quitting.join();
    EXPECT_TRUE(returned);
    EXPECT_NE(::kill(pid, 0), 0) << "the server was ended and reaped";
}

TEST_F(McpFixture, AutoConnectAtStartAndAnUnparsableFileIsKeptAside)
{
    std::filesystem::create_directories(env.data_dir());
    auto path = env.data_dir() / "mcp_servers.json";
    std::ofstream(path) << persisted_mcp_config({ *mcp_config_from_json(fake_config("auto", true)) });
    start({ .monitor_period = 5s, .background_tasks = true });
    // The connect runs on a background thread, so the test has to poll for it.
    for (int i = 0; i < 1200 && status_of("auto")["status"] != "connected"; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(status_of("auto")["status"], "connected");
    for (auto const& builtin : { "puppeteer", "time", "github" })
        EXPECT_EQ(status_of(builtin)["status"], "disconnected") << builtin;
    // The first manager is stopped and dropped before the file is spoilt and a second one is
    // started on the same folder.
    manager->shutdown();
    manager.reset();

    std::ofstream(path, std::ios::trunc) << "{ not json";
    start();
    // Now only the built-in servers are listed: "auto" went aside with the unreadable file, and
    // start-up did not fail.
    EXPECT_EQ(call("mcp_list_servers")->size(), 5u);
    EXPECT_TRUE(std::filesystem::exists(env.data_dir() / "mcp_servers.json.invalid"));
}

TEST_F(McpFixture, ParallelAddsAllSucceedAndTheFileHoldsEveryServer)
{
    // A save cut off by a process that has ended left its temporary file, tokens and all.
    pid_t gone = ::fork();
    // The child exits at once and is waited for, which gives a process id that belonged to a real
    // process and is no longer running.
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    std::filesystem::create_directories(env.data_dir());
    // Uses the prefix init() looks for, followed by the id of the ended process, so the file
    // counts as left behind.
    auto const stale = env.data_dir() / ("mcp_servers.json.tmp-" + std::to_string(gone));
    std::ofstream(stale) << R"({"mcpServers":{"x":{"env":{"TOKEN":"secret"}}}})";
    start();
    EXPECT_FALSE(std::filesystem::exists(stale));

    int const count = 288;
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector never grows, so no lock is needed.
    // The checks run later on the main thread.
    std::vector<std::string> errors(count);
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            // Each add also rewrites the whole file, so the saves compete with one another.
            auto added = call("mcp_add_server", { { "config", { { "id", "s" + std::to_string(i) }, { "name", "S" }, { "command", "true" }, { "env", { { "TOKEN", "t" } } } } } });
            if (!added.ok())
                errors[i] = added.error();
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(errors[i], "") << i;

    auto saved = json::parse(std::ifstream(env.data_dir() / "mcp_servers.json"));
    // Holds because every save copies the full table once it has its turn: the last one to run
    // sees all the additions.
    for (int i = 0; i < count; ++i)
        EXPECT_TRUE(saved["mcpServers"].contains("s" + std::to_string(i))) << i;
    // Each save must have renamed its temporary file or removed it, so no name with ".tmp-" may be
    // left in the folder.
    std::vector<std::string> left;
    for (auto const& entry : std::filesystem::directory_iterator(env.data_dir()))
        if (entry.path().filename().string().find(".tmp-") != std::string::npos)
            left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string> {});
}
