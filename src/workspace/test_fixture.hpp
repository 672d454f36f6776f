/*
 * Connects a real WorkspaceManager to a sink that records its events, and registers the workspace
 * commands with that manager and a fake desktop. Tests derived from WorkspaceTest run commands by
 * name through call or call_error, which also check whether the command succeeded. Commands that
 * need a project must come after open_project.
 */
#pragma once
// Shared helpers of the workspace tests: an event recorder, a temporary project and helpers to call
// the commands through the table's argument checks.

#include "support/fake_desktop.hpp"
#include "support/test_commands.hpp"
#include "support/test_env.hpp"
#include "workspace/commands.hpp"
#include "workspace/workspace_manager.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace caldora::test {

class RecordingSink final : public EventSink {
public:
    void emit(std::string const& name, json const& payload) override
    {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(name, payload);
    }
    // Hands over the events and leaves the list empty, so each call returns only what was emitted
    // since the one before.
    std::vector<std::pair<std::string, json>> take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_events, {});
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, json>> m_events;
};

// Creates missing parent folders and replaces existing content; binary mode keeps line ends as
// given.
inline void write_text(std::filesystem::path const& path, std::string const& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A file that cannot be opened reads as "", just like an empty one, so a test must check existence
// separately.
inline std::string read_text(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class WorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = std::filesystem::canonical(tmp.path());
        // Only the path is set; the folder is not created here, and opening the project makes it
        // when missing.
        root = base / "proj";
        register_workspace_commands(commands, workspace, desktop);
    }

    // Arguments go through JSON text, as they do from the frontend (whole numbers read back unsigned).
    json call(std::string_view name, json const& args = json::object())
    {
        auto result = commands.call(name, json::parse(args.dump()));
        // A failed expectation does not stop the test: the caller then goes on with a null value.
        EXPECT_TRUE(result.ok()) << name << ": " << (result.ok() ? "" : result.error());
        return result.ok() ? *result : json();
    }

    std::string call_error(std::string_view name, json const& args = json::object())
    {
        auto result = commands.call(name, json::parse(args.dump()));
        EXPECT_FALSE(result.ok()) << name << " succeeded: " << (result.ok() ? result->dump() : "");
        return result.ok() ? std::string() : result.error();
    }

    void open_project()
    {
        call("workspace_open", { { "root", root.string() } });
        // Drops the events of opening, so a test sees only those it causes itself.
        events.take();
    }

    TempDir tmp;
    std::filesystem::path base;
    std::filesystem::path root;
    RecordingSink events;
    // The manager keeps a reference to the sink, so events must stay declared before it: members
    // are built in this order and destroyed in reverse.
    std::shared_ptr<WorkspaceManager> workspace = std::make_shared<WorkspaceManager>(events);
    FakeDesktop desktop;
    TestCommands commands;
};

} // namespace caldora::test
