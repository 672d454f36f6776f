/*
 * Drives the terminal commands with real bash shells on pseudo-terminals, then checks the UTF-8
 * tail and shell choice helpers directly. Text typed by a test goes in through terminal_write, the
 * sessions' reader threads hand the output to a recording sink, and the test waits on that sink
 * until the expected text has arrived. Clean-up is judged by counting this process's children in
 * /proc, so these checks need Linux and no unrelated child left running.
 */
#include "terminal/commands.hpp"
#include "terminal/pty_process.hpp"
#include "terminal/terminal_sessions.hpp"

#include "common/process.hpp"

#include "common/text.hpp"
#include "common/unicode_text.hpp"
#include "support/fake_desktop.hpp"
#include "support/test_commands.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <fstream>
#include <mutex>
#include <thread>

namespace caldora::test {
namespace {

using namespace std::chrono_literals;

// Reader threads append here while the test thread waits or copies, so the event list is touched
// only under m_mutex, and each append wakes the waiters.
class RecordingSink final : public EventSink {
public:
    void emit(std::string const& name, json const& payload) override
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back({ name, payload });
        m_changed.notify_all();
    }

    // Everything a session printed so far, once it contains needle (or what came within the wait).
    std::string wait_for(std::string const& session, std::string const& needle, std::chrono::seconds limit = 30s)
    {
        std::unique_lock lock(m_mutex);
        std::string text;
        // The text is rebuilt from all events at every wake-up, so a needle split over two events
        // is still found. After a timeout text holds whatever had arrived, which the caller can
        // show in its failure message.
        m_changed.wait_for(lock, limit, [&] {
            text = output_locked(session);
            return text.find(needle) != std::string::npos;
        });
        return text;
    }

    // Hands out a copy, so a test can loop over it while readers still append.
    std::vector<std::pair<std::string, json>> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    // The caller must hold m_mutex.
    std::string output_locked(std::string const& session) const
    {
        std::string text;
        for (auto const& [name, payload] : m_events) {
            // The name is tested first, so the payload keys are looked up only in output events.
            if (name == "terminal-output" && payload["sessionId"] == session)
                text += payload["data"].get<std::string>();
        }
        return text;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<std::string, json>> m_events;
};

// Children of this process, zombies included.
std::vector<pid_t> child_processes()
{
    std::vector<pid_t> children;
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        // A process may vanish between the listing and this open, and some entries have no such
        // file; both give no line and are skipped.
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line))
            continue;
        // The program name stands in parentheses and may itself hold spaces or a ')', so parsing
        // starts after the last one: "42 (a) b) S 7" leaves "S 7", state S and parent 7.
        auto const close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        // /proc/self has a stat file too, but its parent is our own parent, so std::stoi is given
        // numeric names only.
        if (parent == ::getpid())
            children.push_back(std::stoi(entry.path().filename().string()));
    }
    return children;
}

bool wait_until(std::function<bool()> const& condition, std::chrono::seconds limit = 30s)
{
    auto const end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    // One last test after the deadline, so a change during the final sleep still counts.
    return condition();
}

class Terminals : public ::testing::Test {
protected:
    void SetUp() override
    {
        // create asks $SHELL first, so sessions run bash whatever shell the account has, unless a
        // test sets the variable again.
        env.env().set("SHELL", "/bin/bash");
        env.env().set("PS1", "$ ");
        std::filesystem::create_directories(env.home());
        // Line editing off: readline writes back the size it read when it takes the terminal,
        // which races with a resize made meanwhile.
        std::ofstream(env.home() / ".bash_profile") << "set +o emacs +o vi\n";
        register_terminal_commands(commands, sink, desktop);
    }

    json ok(std::string_view command, json const& args)
    {
        auto result = commands.call(command, args);
        EXPECT_TRUE(result.ok()) << command << ": " << (result.ok() ? "" : result.error());
        // EXPECT only records a failure and lets the test go on; the string returned here then
        // also differs from the null that callers compare with.
        return result.ok() ? *result : json("failed");
    }

    std::string failure(std::string_view command, json const& args)
    {
        auto result = commands.call(command, args);
        EXPECT_FALSE(result.ok()) << command << " answered " << (result.ok() ? result->dump() : "");
        // The error may be read only when there is one; an unexpected success gives an empty
        // string, which matches none of the expected messages.
        return result.ok() ? std::string() : result.error();
    }

    void create(std::string const& id, json cwd = nullptr, int cols = 80, int rows = 24)
    {
        EXPECT_EQ(ok("terminal_create", { { "sessionId", id }, { "cwd", cwd }, { "cols", cols }, { "rows", rows } }), nullptr);
    }

    void type(std::string const& id, std::string const& text)
    {
        EXPECT_EQ(ok("terminal_write", { { "sessionId", id }, { "data", text } }), nullptr);
    }

    // Output between the markers BEGIN<n> and END<n> of one command (the echo of the typed line
    // holds the arithmetic, not the number).
    std::string run(std::string const& id, std::string const& command)
    {
        // A new number for each command keeps its markers apart from those of earlier commands,
        // whose output the sink still holds.
        int const n = ++m_marker;
        // The terminal turns each newline of the output into "\r\n", so the markers are searched
        // with that ending.
        std::string const begin = "BEGIN" + std::to_string(n) + "\r\n";
        std::string const end = "END" + std::to_string(n);
        // For n = 3 the typed line holds BEGIN$((3+0)), and only the shell's answer holds BEGIN3,
        // so the echo of the input cannot be taken for output.
        type(id, "echo BEGIN$((" + std::to_string(n) + "+0)); " + command + "; echo END$((" + std::to_string(n) + "+0))\n");
        // Events carry the trimmed id, while a test may pass one with blanks, such as " s1".
        std::string const all = sink.wait_for(std::string(unicode::trim_unicode_view(id)), end + "\r\n");
        auto const from = all.rfind(begin);
        auto const to = all.rfind(end + "\r\n");
        if (from == std::string::npos || to == std::string::npos || to < from)
            return "<no output: " + all + ">";
        // The command's own final line end stays in the result: "echo still here" gives "still
        // here\r\n".
        return all.substr(from + begin.size(), to - from - begin.size());
    }

    // Declaration order matters: commands is destroyed before sink, env and desktop, so whatever
    // its handlers hold goes while these still exist.
    RecordingSink sink;
    TestEnv env;
    FakeDesktop desktop;
    TestCommands commands;
    // Never reset within a test, not even for a new session: output of a replaced shell stays in
    // the sink under the same id, and a reused number would match it.
    int m_marker = 0;
};

TEST_F(Terminals, ShellOnAPseudoTerminalFollowsResize)
{
    auto folder = env.root() / "work dir";
    std::filesystem::create_directories(folder);
    // The blanks around id and folder must be trimmed, but the one inside the folder name must
    // survive, as pwd shows below.
    create(" s1 ", "  " + folder.string() + " ", 0, 0);

    EXPECT_EQ(run("s1", "stty size"), "1 1\r\n") << "0 rows and 0 columns give 1 of each";
    EXPECT_TRUE(run("s1", "tty").starts_with("/dev/pts/"));
    EXPECT_EQ(run("s1", "pwd"), folder.string() + "\r\n");
    EXPECT_EQ(run("s1", "echo $TERM"), "xterm-256color\r\n");
    // Holds only because create starts the shell with -l.
    EXPECT_EQ(run("s1", "shopt -q login_shell && echo login"), "login\r\n");

    // U+3000 is the ideographic space, which the Unicode trim removes like an ASCII blank.
    EXPECT_EQ(ok("terminal_resize", { { "sessionId", "s1\u3000" }, { "cols", 100 }, { "rows", 30 } }), nullptr);
    EXPECT_EQ(run(" s1", "stty size"), "30 100\r\n");
    EXPECT_EQ(ok("terminal_resize", { { "sessionId", "s1" }, { "cols", 0 }, { "rows", 7 } }), nullptr);
    EXPECT_EQ(run("s1", "stty size"), "7 1\r\n");

    auto const events = sink.events();
    ASSERT_FALSE(events.empty());
    for (auto const& [name, payload] : events) {
        EXPECT_EQ(name, "terminal-output");
        EXPECT_EQ(payload.begin().key(), "data");
        EXPECT_EQ(payload["sessionId"], "s1");
        // The reader's buffer has 8192 bytes, and a carried tail shares it with the next read, so
        // valid UTF-8 output never makes a longer event.
        EXPECT_LE(payload["data"].get<std::string>().size(), 8192u);
    }
    // With no data the write loop does not run, yet the session must exist for the call to
    // succeed.
    EXPECT_EQ(ok("terminal_write", { { "sessionId", "s1" }, { "data", "" } }), nullptr);
}

TEST_F(Terminals, SplitCharactersArriveWhole)
{
    create("zh");
    // The octal escapes are the bytes E4 B8 AD of one character. "%.0s" uses up one number from
    // seq and prints nothing, so printf repeats the format 5000 times. These 15000 bytes need at
    // least two reads, and a read may end inside a character.
    std::string const printed = run("zh", "printf '\\344\\270\\255%.0s' $(seq 5000)");
    std::string const one = "中";
    std::size_t count = 0;
    for (auto at = printed.find(one); at != std::string::npos; at = printed.find(one, at + one.size()))
        ++count;
    EXPECT_EQ(count, 5000u);
    EXPECT_EQ(printed.find("\xef\xbf\xbd"), std::string::npos) << "no replacement characters";
    // Looks at each event by itself, prompt and echo included, since run returned only the part
    // between the markers.
    for (auto const& [name, payload] : sink.events())
        EXPECT_EQ(payload["data"].get<std::string>().find("\xef\xbf\xbd"), std::string::npos);
}

TEST_F(Terminals, KilledAndExitedShellsAreReaped)
{
    // The counts below are absolute, so a child left over from elsewhere would spoil them.
    ASSERT_TRUE(child_processes().empty());
    create("k");
    run("k", "true");
    EXPECT_EQ(child_processes().size(), 1u);
    EXPECT_EQ(ok("terminal_kill", { { "sessionId", " k " } }), nullptr);
    // The kill returns before the process is collected, which the reader thread does afterwards,
    // hence the wait.
    EXPECT_TRUE(wait_until([] { return child_processes().empty(); })) << "no zombie after a kill";
    EXPECT_EQ(ok("terminal_kill", { { "sessionId", "k" } }), nullptr);
    EXPECT_EQ(failure("terminal_write", { { "sessionId", "k" }, { "data", "x" } }), "终端会话不存在");

    create("e");
    run("e", "true");
    type("e", "exit\n");
    EXPECT_TRUE(wait_until([] { return child_processes().empty(); })) << "a shell that exits is collected";
    // The reader has ended, but the table still holds the session and its master descriptor, so
    // there is a terminal to resize.
    EXPECT_EQ(ok("terminal_resize", { { "sessionId", "e" }, { "cols", 10 }, { "rows", 10 } }), nullptr)
        << "the session stays until it is killed";
    EXPECT_EQ(ok("terminal_kill", { { "sessionId", "e" } }), nullptr);
}

TEST_F(Terminals, SameIdReplacesTheShell)
{
    create("r");
    // $$ is the shell's own process id, so it tells the two shells apart.
    std::string const first = run("r", "echo $$");
    create("r");
    std::string const second = run("r", "echo $$");
    EXPECT_NE(first, second);
    EXPECT_TRUE(wait_until([] { return child_processes().size() == 1; })) << "the first shell is gone";
}

TEST_F(Terminals, StuckShellBlocksOnlyItself)
{
    create("stuck");
    create("free");
    run("stuck", "true");
    type("stuck", "echo GO$((1+0)); sleep 1000\n");
    // GO1 is printed only when the shell runs the line; from then on sleep occupies it and nobody
    // reads the input.
    sink.wait_for("stuck", "GO1\r\n");

    // Complete lines that nobody reads fill the terminal until the write blocks.
    std::string lines;
    // 20000 lines of 61 bytes are 1220000 bytes, far beyond a terminal's input queue. The line
    // breaks matter: in line mode Linux discards the excess of an overlong line instead of making
    // the writer wait.
    for (int i = 0; i < 20000; ++i)
        lines += std::string(60, 'x') + "\n";
    // Runs on its own thread, because the call returns only when the session ends. The future's
    // destructor waits for that thread, so the session must be killed before the test can finish.
    auto blocked = std::async(std::launch::async,
        [&] { return commands.call("terminal_write", { { "sessionId", "stuck" }, { "data", lines } }); });
    EXPECT_EQ(blocked.wait_for(1s), std::future_status::timeout) << "the write is stuck";

    // The stuck write holds only its session's write_mutex; the table lock was released after the
    // lookup, so other sessions can be found, created and killed meanwhile.
    EXPECT_EQ(run("free", "echo still here"), "still here\r\n");
    EXPECT_EQ(ok("terminal_resize", { { "sessionId", "free" }, { "cols", 90 }, { "rows", 20 } }), nullptr);
    create("third");
    EXPECT_EQ(ok("terminal_kill", { { "sessionId", "third" } }), nullptr);

    EXPECT_EQ(ok("terminal_kill", { { "sessionId", "stuck" } }), nullptr);
    ASSERT_EQ(blocked.wait_for(30s), std::future_status::ready) << "killing the shell ends the stuck write";
    auto const outcome = blocked.get();
    ASSERT_FALSE(outcome.ok());
    // Killing fires the session's end, which wakes the poll inside write, and write reports that
    // as EIO.
    EXPECT_EQ(outcome.error(), "写入终端失败: Input/output error");
    EXPECT_EQ(failure("terminal_write", { { "sessionId", "stuck" }, { "data", "x" } }), "终端会话不存在");
}

TEST_F(Terminals, DefaultFolderIsTheApplicationsOwn)
{
    // Null, empty and blank-only all mean that no folder was given. Each round reuses the id and
    // so replaces the shell before it.
    for (json cwd : { json(nullptr), json(""), json(" \t") }) {
        create("d", cwd);
        EXPECT_EQ(run("d", "pwd"), std::filesystem::current_path().string() + "\r\n") << cwd;
    }
}

TEST_F(Terminals, Errors)
{
    auto file = env.root() / "file.txt";
    std::ofstream(file) << "x";
    struct Case {
        std::string command;
        json args;
        std::string message;
    };
    // Each of these is refused before a shell is started or a session replaced, so none leaves a
    // child behind.
    std::vector<Case> const cases = {
        { "terminal_create", { { "sessionId", " \u3000" }, { "cols", 80 }, { "rows", 24 } }, "会话 ID 不能为空" },
        { "terminal_write", { { "sessionId", "" }, { "data", "x" } }, "会话 ID 不能为空" },
        { "terminal_resize", { { "sessionId", "\t" }, { "cols", 1 }, { "rows", 1 } }, "会话 ID 不能为空" },
        { "terminal_kill", { { "sessionId", " " } }, "会话 ID 不能为空" },
        { "terminal_create", { { "sessionId", "f" }, { "cwd", file.string() }, { "cols", 80 }, { "rows", 24 } },
            "工作目录不存在或不是文件夹" },
        { "terminal_create", { { "sessionId", "f" }, { "cwd", (env.root() / "missing").string() }, { "cols", 80 }, { "rows", 24 } },
            "工作目录不存在或不是文件夹" },
        { "terminal_write", { { "sessionId", "nobody" }, { "data", "x" } }, "终端会话不存在" },
        { "terminal_resize", { { "sessionId", "nobody" }, { "cols", 1 }, { "rows", 1 } }, "终端会话不存在" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(failure(c.command, c.args), c.message) << c.command << " " << c.args.dump();
    // Unlike write and resize, kill accepts an unknown id.
    EXPECT_EQ(ok("terminal_kill", { { "sessionId", "nobody" } }), nullptr);

    create("s");
    // An empty $SHELL counts as set and is used as it stands, without falling back to the
    // account's shell, so the start fails.
    env.env().set("SHELL", "");
    EXPECT_EQ(failure("terminal_create", { { "sessionId", "s" }, { "cols", 80 }, { "rows", 24 } }),
        "启动终端失败: No such file or directory");
    // create closes the old session before it starts the new shell, and a failed start does not
    // bring it back.
    EXPECT_EQ(failure("terminal_write", { { "sessionId", "s" }, { "data", "x" } }), "终端会话不存在")
        << "a failed replacement leaves the old session gone";
    env.env().set("SHELL", (env.root() / "no-shell").string());
    EXPECT_EQ(failure("terminal_create", { { "sessionId", "s" }, { "cols", 80 }, { "rows", 24 } }),
        "启动终端失败: No such file or directory");
    EXPECT_EQ(failure("terminal_write", { { "sessionId", "s" }, { "data", "x" } }), "终端会话不存在");
    // Covers the replaced shell as well as the children whose exec failed.
    EXPECT_TRUE(wait_until([] { return child_processes().empty(); }));
}

TEST_F(Terminals, FolderHoldingANulIsRefusedBeforeAnythingChanges)
{
    // The folder test and chdir would both see the path cut at the NUL, here the existing one.
    auto folder = env.root() / "kept";
    std::filesystem::create_directories(folder / "inner");
    create("n", folder.string());
    // The NUL is added as a counted string, since a plain literal would end at it.
    std::string const cut = folder.string() + std::string(1, '\0') + "/inner";
    EXPECT_EQ(failure("terminal_create", { { "sessionId", "n" }, { "cwd", cut }, { "cols", 80 }, { "rows", 24 } }),
        kNulByteMessage);
    EXPECT_EQ(failure("terminal_create", { { "sessionId", "other" }, { "cwd", cut }, { "cols", 80 }, { "rows", 24 } }),
        kNulByteMessage);
    // Passes only if the NUL is checked before create takes the old session out of the table.
    EXPECT_EQ(run("n", "pwd"), folder.string() + "\r\n") << "the session under the same id is untouched";
    EXPECT_EQ(failure("terminal_write", { { "sessionId", "other" }, { "data", "x" } }), "终端会话不存在");

    // The terminal itself refuses a cut argument or environment value as well.
    auto marker = env.root() / "ran";
    // After "sh -c command" a further argument only becomes $0, so the touch would run and leave
    // the marker file if either request were started.
    for (auto const& request : { PtySpawn { .argv = { "/bin/sh", "-c", "touch '" + marker.string() + "'", std::string("a\0b", 3) }, .cwd = folder },
             PtySpawn { .argv = { "/bin/sh", "-c", "touch '" + marker.string() + "'" }, .cwd = folder, .env = { { "X", std::string("a\0b", 3) } } } }) {
        auto spawned = spawn_on_pty(request);
        ASSERT_FALSE(spawned.ok());
        EXPECT_EQ(spawned.error(), kNulByteMessage);
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(TerminalText, IncompleteTailIsCarried)
{
    struct Case {
        std::string bytes;
        std::size_t tail;
    };
    // For "a\xe4\xb8" the scan skips the continuation byte B8 and finds E4 at distance 2; that
    // lead byte needs 3 bytes, so 2 are carried. Stray continuation bytes and FF have no usable
    // lead byte and give 0, so they are passed on rather than held back.
    std::vector<Case> const cases = {
        { "abc", 0 }, { "a\xe4", 1 }, { "a\xe4\xb8", 2 }, { "a\xe4\xb8\xad", 0 }, { "\xf0\x9f\x98", 3 },
        { "\xf0\x9f\x98\x80", 0 }, { "\xc3", 1 }, { "\xc3\xa9", 0 }, { "\x80\x80", 0 }, { "\xff", 0 }, { "", 0 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(incomplete_utf8_tail(c.bytes), c.tail) << c.bytes.size();
}

TEST(TerminalShell, ChosenFromTheEnvironmentThenTheAccount)
{
    TestEnv env;
    env.env().set("SHELL", "/bin/sh");
    EXPECT_EQ(terminal_shell_program(), "/bin/sh");
    // This byte is not valid UTF-8, so the variable is passed over, and the result must equal the
    // one for an unset variable below.
    env.env().set("SHELL", "\xff");
    std::string const fallback = terminal_shell_program();
    EXPECT_TRUE(fallback.starts_with("/")) << fallback;
    env.env().unset("SHELL");
    EXPECT_EQ(terminal_shell_program(), fallback);
}

// The desktop's own terminal emulator is the desktop's: the folder goes to it as given.
TEST(SystemTerminalCommand, AsksTheDesktop)
{
    FakeDesktop desktop;
    TestCommands commands;
    register_terminal_commands(commands, null_event_sink(), desktop);
    EXPECT_TRUE(commands.call("open_system_terminal", { { "cwd", " /tmp/a b\n" } })->is_null());
    // Blanks and line break must arrive untouched, so the command itself does not trim.
    EXPECT_EQ(desktop.terminals, std::vector<std::string> { " /tmp/a b\n" });
    // An error from the desktop must come back unchanged, with no second prefix.
    desktop.error = "启动系统终端失败: 未找到终端程序（可设置环境变量 TERMINAL）";
    EXPECT_EQ(commands.call("open_system_terminal", { { "cwd", "/tmp" } }).error(), desktop.error);
}

} // namespace
} // namespace caldora::test
