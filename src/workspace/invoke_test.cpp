// The workspace through the real test driver: one process, calls made one after the other.
#include "workspace/test_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <sys/wait.h>
#include <unistd.h>

namespace caldora {
namespace {

namespace fs = std::filesystem;

// caldora-invoke reads request lines and answers them as they finish; this session sends one call
// at a time and waits for its answer, collecting the event lines in the order they arrive.
class InvokeSession {
public:
    // Starts the driver with two pipes: in carries requests to its standard input, out brings its
    // answers back. The parent closes the ends it does not use; if it kept its copy of out[1],
    // getline could never see end of file after the child exits.
    InvokeSession()
    {
        char const* binary = std::getenv("CALDORA_INVOKE");
        if (!binary)
            throw std::runtime_error("CALDORA_INVOKE is not set");
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            ::execl(binary, binary, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_in = ::fdopen(in[1], "w");
        m_out = ::fdopen(out[0], "r");
    }
    // m_in must be closed before waitpid: closing it ends the child's input, while waiting first
    // would block on a child still reading for requests.
    ~InvokeSession()
    {
        std::fclose(m_in);
        std::fclose(m_out);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }

    // Sends one request line and reads until the answer with the same id. Event lines met on the
    // way are kept in events. If the output ends first, the result is a null json.
    json call(std::string const& cmd, json const& args = json::object())
    {
        int const id = ++m_next;
        std::string const line = json { { "id", id }, { "cmd", cmd }, { "args", args } }.dump() + "\n";
        std::fputs(line.c_str(), m_in);
        // Without the flush the line could stay in the stdio buffer while both sides wait for each
        // other.
        std::fflush(m_in);
        char* buf = nullptr;
        std::size_t cap = 0;
        json answer;
        while (::getline(&buf, &cap, m_out) > 0) {
            json const parsed = json::parse(buf);
            // Tested before the id: parsed is const, and indexing a const json object needs the
            // key to be present.
            if (parsed.contains("event")) {
                events.push_back(parsed);
                continue;
            }
            if (parsed["id"] == id) {
                answer = parsed;
                break;
            }
        }
        std::free(buf);
        return answer;
    }

    std::vector<json> events;

private:
    pid_t m_pid = -1;
    FILE* m_in = nullptr;
    FILE* m_out = nullptr;
    int m_next = 0;
};

TEST(WorkspaceInvoke, OpenWriteOverwriteListRestore)
{
    test::TestEnv env;
    fs::path const root = fs::canonical(env.root()) / "project";
    // Declared after env and so destroyed first: the child has ended before the test environment
    // goes away.
    InvokeSession session;

    json const opened = session.call("workspace_open", { { "root", root.string() } });
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    EXPECT_EQ(opened["ok"]["name"], "project");
    EXPECT_TRUE(session.call("workspace_write_file", { { "relativePath", "a.md" }, { "content", "one" } }).contains("ok"));
    EXPECT_EQ(session.call("workspace_write_file", { { "relativePath", "a.md" }, { "content", "two" } })["err"],
        "IO 错误：文件已存在：a.md");
    json const second = session.call("workspace_write_file", { { "relativePath", "a.md" }, { "content", "two" }, { "overwrite", true } });
    EXPECT_EQ(second["ok"]["bytesWritten"], 3);
    // Only the overwrite saved a checkpoint, holding the replaced text "one". The first write had
    // nothing to replace and the second was refused.
    json const listed = session.call("workspace_list_checkpoints", { { "relativePath", "a.md" } });
    ASSERT_EQ(listed["ok"].size(), 1u);
    EXPECT_EQ(listed["ok"][0]["content"], "one");
    json const restored = session.call("workspace_restore_checkpoint", { { "id", listed["ok"][0]["id"] } });
    EXPECT_EQ(restored["ok"]["path"], "a.md");
    EXPECT_EQ(test::read_text(root / "a.md"), "one");
    // Restoring adds a checkpoint of its own, so there are now two.
    EXPECT_EQ(session.call("workspace_list_checkpoints")["ok"].size(), 2u);
    EXPECT_EQ(session.call("workspace_close")["ok"], json(nullptr));
    EXPECT_EQ(session.call("workspace_read_file", { { "relativePath", "a.md" } })["err"], "未打开项目，请先选择工作目录");

    std::vector<std::string> seen;
    // Flattens each event to one text line; those whose payload has a kind also show the kind and
    // the path.
    for (auto const& e : session.events) {
        std::string line = e["event"].get<std::string>();
        if (e["payload"].is_object() && e["payload"].contains("kind"))
            line += " " + e["payload"]["kind"].get<std::string>() + " " + e["payload"]["path"].get<std::string>();
        seen.push_back(line);
    }
    // Two writes and one restore give three file events; the refused write gives none.
    EXPECT_EQ(seen, (std::vector<std::string> { "caldor://workspace-opened", "caldor://file-changed created_or_modified a.md",
                        "caldor://file-changed created_or_modified a.md", "caldor://file-changed restored_from_checkpoint a.md",
                        "caldor://workspace-closed" }));
    // The opening event carries the same record as the answer to workspace_open.
    EXPECT_EQ(session.events.front()["payload"], opened["ok"]);
}

} // namespace
} // namespace caldora
