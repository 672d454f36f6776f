/*
 * Tests the MCP configuration code through its public functions, using real files below the root
 * of a TestEnv. load_text writes a JSON text, loads it and indexes the result by id, which the
 * table and round-trip tests build on. The tests cover the built-ins and their environment, the
 * rules for file entries, the saved form and the two shapes of the command argument.
 */
#include "mcp/mcp_config.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace caldora;

namespace {

// A successful load contains at least the five built-in ids, so an empty map can only mean
// failure; error is written in that case alone. Indexing by id loses the order, so the test that
// checks order calls load_mcp_config directly.
std::map<std::string, McpServerConfig> load_text(test::TestEnv& env, std::string const& text, std::string* error = nullptr)
{
    auto path = env.root() / "mcp_servers.json";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // load. Each call overwrites the previous file.
    std::ofstream(path) << text;
    auto loaded = load_mcp_config(path);
    std::map<std::string, McpServerConfig> byId;
    if (!loaded.ok()) {
        if (error)
            *error = loaded.error();
        return byId;
    }
    for (auto& c : *loaded)
        byId[c.id] = c;
    return byId;
}

} // namespace

TEST(McpConfig, BuiltinsWithoutAFileAndTheirEnvironment)
{
    test::TestEnv env;
    // The spaces around the zone must survive: blankness is tested on the value, but the value
    // itself is not trimmed.
    env.env().set("TZ", " Europe/Berlin ");
    auto loaded = load_mcp_config(env.root() / "missing.json");
    ASSERT_TRUE(loaded.ok());
    ASSERT_EQ(loaded->size(), 5u);
    std::vector<std::string> ids;
    for (auto const& c : *loaded) {
        ids.push_back(c.id);
        EXPECT_TRUE(c.builtin);
        EXPECT_EQ(c.name, c.id);
        EXPECT_FALSE(c.auto_connect) << "downloaded servers must not start unasked";
    }
    EXPECT_EQ(ids, (std::vector<std::string> { "puppeteer", "dorvex-weather-mcp-server", "time", "github", "filesystem" }));
    EXPECT_EQ((*loaded)[2].args, (std::vector<std::string> { "mcp-server-time", "--local-timezone= Europe/Berlin " }));
    EXPECT_EQ((*loaded)[4].args.back(), env.home().string() + "/Documents");

    // The second load must see the changed environment, which holds only while the built-ins are
    // generated afresh on each load.
    env.env().set("TZ", "   ");
    env.env().unset("HOME");
    loaded = load_mcp_config(env.root() / "missing.json");
    EXPECT_EQ((*loaded)[2].args[1], "--local-timezone=Asia/Shanghai");
    EXPECT_EQ((*loaded)[4].args.back(), ".");
}

TEST(McpConfig, LoadingTable)
{
    test::TestEnv env;
    EXPECT_EQ(load_text(env, "  \n").size(), 5u);

    // One user entry that overrides a built-in leaves 1 + 4 = 5 servers, and its args replace the
    // generated ones, so no --local-timezone remains.
    auto servers = load_text(env, R"({"mcpServers": {"time": {"command": "uvx", "args": ["mcp-server-time"]}}, "other": 1})");
    ASSERT_EQ(servers.size(), 5u);
    EXPECT_TRUE(servers["time"].builtin);
    EXPECT_EQ(servers["time"].args, std::vector<std::string> { "mcp-server-time" });
    EXPECT_FALSE(servers["time"].auto_connect);

    servers = load_text(env, R"({"mcpServers": {
        "remote": {"url": "https://mcp.test/sse"},
        "local": {"command": "python3", "extra": true},
        "twice": {"command": "a"}, "twice": {"command": "b", "auto_connect": true},
        "github": {"command": "npx", "args": ["-y", " ` ", "@modelcontextprotocol/server-github"]},
        "notgithub": {"command": "npx", "args": ["-y", "`"]},
        "named": {"name": "", "command": "x"}
    }})");
    // Neither entry names a transport: the url selects Sse for one, its absence Stdio for the
    // other.
    EXPECT_EQ(servers["remote"].transport, McpTransportType::Sse);
    EXPECT_EQ(servers["local"].transport, McpTransportType::Stdio);
    EXPECT_EQ(servers["local"].name, "local");
    // A repeated server id is allowed and the last entry wins, unlike a repeated key within one
    // server.
    EXPECT_EQ(servers["twice"].command, "b");
    EXPECT_TRUE(servers["twice"].auto_connect);
    EXPECT_EQ(servers["github"].args, (std::vector<std::string> { "-y", "@modelcontextprotocol/server-github" }));
    EXPECT_EQ(servers["notgithub"].args, (std::vector<std::string> { "-y", "`" }));
    // An empty name is a given name and is not replaced by the id.
    EXPECT_EQ(servers["named"].name, "");

    // In order: both spellings of one key, an unknown transport, a string where a list belongs,
    // and text after the document. Only the prefix is compared, as the rest of the message varies
    // with the cause.
    struct Bad {
        char const* text;
        char const* prefix;
    } const bad[] = {
        { R"({"mcpServers": {"a": {"autoConnect": true, "auto_connect": false}}})", "解析 MCP 配置失败: " },
        { R"({"mcpServers": {"a": {"transport": "ws"}}})", "解析 MCP 配置失败: " },
        { R"({"mcpServers": {"a": {"args": "x"}}})", "解析 MCP 配置失败: " },
        { R"({"mcpServers": {}} trailing)", "解析 MCP 配置失败: " },
    };
    for (auto const& b : bad) {
        std::string error;
        EXPECT_TRUE(load_text(env, b.text, &error).empty()) << b.text;
        EXPECT_EQ(error.rfind(b.prefix, 0), 0u) << error;
    }
}

// The exact strings also pin the key order and show which fields are left out when empty.
TEST(McpConfig, PersistedFormRoundTrips)
{
    test::TestEnv env;
    McpServerConfig bare;
    bare.id = "bare";
    bare.name = "Bare";
    McpServerConfig full;
    full.id = "full";
    full.name = "Full";
    full.command = "node";
    full.args = { "server.js" };
    full.env = { { "TOKEN", "t" } };
    full.auto_connect = true;
    auto text = persisted_mcp_config({ bare, full });
    EXPECT_EQ(text.back(), '}');
    auto doc = json::parse(text);
    EXPECT_EQ(doc["mcpServers"]["bare"].dump(), R"({"name":"Bare","transport":"stdio","autoConnect":false})");
    EXPECT_EQ(doc["mcpServers"]["full"].dump(),
        R"({"name":"Full","transport":"stdio","command":"node","args":["server.js"],"env":{"TOKEN":"t"},"autoConnect":true})");
    auto back = load_text(env, text);
    EXPECT_EQ(back["full"].env.at("TOKEN"), "t");
    EXPECT_TRUE(back["full"].auto_connect);
    // The key was not written, and its absence must load as no command rather than as an empty
    // one.
    EXPECT_FALSE(back["bare"].command.has_value());

    // The same record in the form sent to callers spells out every field, including the nulls and
    // empty containers.
    EXPECT_EQ(mcp_config_to_json(bare).dump(),
        R"({"id":"bare","name":"Bare","builtin":false,"transport":"stdio","command":null,"args":[],"env":{},"url":null,"autoConnect":false})");
}

TEST(McpConfig, CommandArgumentForms)
{
    // Six elements, so env, url and autoConnect keep their defaults. The false in third place is
    // overruled by the id "github".
    auto positional = mcp_config_from_json(json::parse(R"(["github", "GH", false, "stdio", "npx", ["a"]])"));
    ASSERT_TRUE(positional.ok()) << positional.error();
    EXPECT_TRUE(positional->builtin);
    EXPECT_EQ(positional->args, std::vector<std::string> { "a" });
    // The length limits from both sides: one element is below the minimum of two, and ten are
    // above the maximum of nine.
    EXPECT_FALSE(mcp_config_from_json(json::parse(R"(["a"])")).ok());
    EXPECT_FALSE(mcp_config_from_json(json::parse(R"(["a","b",false,"stdio",null,[],{},null,false,1])")).ok());
    auto object = mcp_config_from_json(json::parse(R"({"id":"x","name":"X","builtin":true,"auto_connect":true,"command":null})"));
    ASSERT_TRUE(object.ok());
    // The mirror case: the caller claims builtin, but "x" is not a built-in id.
    EXPECT_FALSE(object->builtin);
    EXPECT_TRUE(object->auto_connect);
    EXPECT_FALSE(mcp_config_from_json(json::parse(R"({"id":"x","name":"X","autoConnect":true,"auto_connect":true})")).ok());
    // Null is accepted for command above but not for args, which must be a list whenever the key
    // is present.
    EXPECT_FALSE(mcp_config_from_json(json::parse(R"({"id":"x","name":"X","args":null})")).ok());
    EXPECT_FALSE(mcp_config_from_json(json::parse(R"({"name":"X"})")).ok());
}
