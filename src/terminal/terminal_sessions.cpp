#include "terminal/terminal_sessions.hpp"

#include "common/log.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "common/unicode_text.hpp"
#include "terminal/pty_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

namespace caldora {

// Fired once when the session ends (killed, replaced, or its terminal closed): wakes the reader and
// any write that waits for room in the terminal.
class SessionEnd {
public:
    static Result<std::shared_ptr<SessionEnd>> make()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) < 0)
            return Error { errno_text(errno) };
        auto end = std::make_shared<SessionEnd>();
        end->m_watch.reset(fds[0]);
        end->m_fire.reset(fds[1]);
        return end;
    }
    // Readable (hung up) once fired.
    int watch() const { return m_watch.get(); }
    void fire()
    {
        std::lock_guard lock(m_mutex);
        m_fire.reset();
    }

private:
    UniqueFd m_watch;
    UniqueFd m_fire;
    std::mutex m_mutex;
};

struct TerminalSession {
    UniqueFd master;                      // writes and resizes; non-blocking
    std::mutex write_mutex;               // one write at a time per session, not per table
    std::shared_ptr<ChildProcess> child;
    std::shared_ptr<SessionEnd> end;

    // Kills the shell and ends the reader and any waiting write; the reader collects the process.
    void close()
    {
        child->kill();
        if (end)
            end->fire();
    }
};

namespace {

constexpr std::size_t kReadChunk = 8192;

struct ReaderContext {
    std::string id;
    EventSink* events;
    UniqueFd input;
    std::shared_ptr<SessionEnd> end;
    std::shared_ptr<ChildProcess> child;
    std::shared_ptr<TerminalManager::Readers> readers;
};

void emit_output(ReaderContext const& context, std::string_view bytes)
{
    try {
        context.events->emit("terminal-output", json { { "data", utf8_sanitize(bytes) }, { "sessionId", context.id } });
    } catch (...) {
        // A failed delivery only loses this piece of output.
    }
}

void read_terminal(ReaderContext context)
{
    std::string buffer(kReadChunk, '\0');
    std::size_t carried = 0;
    bool stopped = false;
    bool reaped = false;
    // Nothing may end this thread early: the session's end and the reader count below must
    // always follow, or closing the manager would wait for ever.
    try {
        while (true) {
            pollfd fds[3] = {
                { context.input.get(), POLLIN, 0 },
                { context.end->watch(), POLLIN, 0 },
                { reaped ? -1 : context.child->exit_notifier(), POLLIN, 0 },
            };
            // Without an exit notifier the shell is looked for once a second, so it never lingers as a zombie.
            int const wait_ms = (!reaped && context.child->exit_notifier() < 0) ? 1000 : -1;
            int const ready = ::poll(fds, 3, wait_ms);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                break;
            if (fds[1].revents) {
                stopped = true;
                break;
            }
            if (!reaped && (fds[2].revents || ready == 0))
                reaped = context.child->try_reap();
            if (!fds[0].revents)
                continue;
            ssize_t const got = ::read(context.input.get(), buffer.data() + carried, kReadChunk - carried);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0)
                break; // end of file, or EIO once no process holds the terminal any more
            std::string_view const bytes(buffer.data(), carried + static_cast<std::size_t>(got));
            std::size_t const tail = incomplete_utf8_tail(bytes);
            if (bytes.size() > tail)
                emit_output(context, bytes.substr(0, bytes.size() - tail));
            std::memmove(buffer.data(), buffer.data() + bytes.size() - tail, tail);
            carried = tail;
        }
    } catch (std::exception const& e) {
        log_error("caldora_lib::terminal", std::string("[terminal] reader: ") + e.what());
        stopped = true;
    }
    if (carried > 0 && !stopped)
        emit_output(context, std::string_view(buffer.data(), carried));
    context.input.reset();
    context.end->fire();
    if (stopped)
        context.child->kill();
    context.child->reap();
    std::lock_guard lock(context.readers->mutex);
    if (--context.readers->active == 0)
        context.readers->idle.notify_all();
}

std::filesystem::path account_shell()
{
    long const size_hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 16384, '\0');
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_shell
        && *found->pw_shell)
        return found->pw_shell;
    return {};
}

} // namespace

std::size_t incomplete_utf8_tail(std::string_view bytes)
{
    // Look back over at most three continuation bytes for the lead byte of the last character.
    std::size_t const size = bytes.size();
    for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
        auto const byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        std::size_t need = 0;
        if ((byte & 0xE0) == 0xC0)
            need = 2;
        else if ((byte & 0xF0) == 0xE0)
            need = 3;
        else if ((byte & 0xF8) == 0xF0)
            need = 4;
        return need > back ? back : 0;
    }
    return 0;
}

std::string terminal_shell_program()
{
    if (char const* shell = std::getenv("SHELL")) {
        if (utf8_valid(shell))
            return shell;
    }
    auto const from_account = account_shell();
    if (!from_account.empty())
        return from_account.string();
    return "/bin/bash";
}

TerminalManager::TerminalManager(EventSink& events) : m_events(events) { }

TerminalManager::~TerminalManager()
{
    std::map<std::string, std::shared_ptr<TerminalSession>, std::less<>> sessions;
    {
        std::lock_guard lock(m_mutex);
        sessions.swap(m_sessions);
    }
    for (auto& [id, session] : sessions)
        session->close();
    std::unique_lock lock(m_readers->mutex);
    m_readers->idle.wait(lock, [&] { return m_readers->active == 0; });
}

std::shared_ptr<TerminalSession> TerminalManager::take(std::string const& id)
{
    std::lock_guard lock(m_mutex);
    auto found = m_sessions.find(id);
    if (found == m_sessions.end())
        return nullptr;
    auto session = std::move(found->second);
    m_sessions.erase(found);
    return session;
}

Result<std::shared_ptr<TerminalSession>> TerminalManager::find(std::string_view session_id)
{
    std::string_view const id = unicode::trim_unicode_view(session_id);
    if (id.empty())
        return Error { "会话 ID 不能为空" };
    std::lock_guard lock(m_mutex);
    auto found = m_sessions.find(id);
    if (found == m_sessions.end())
        return Error { "终端会话不存在" };
    return found->second;
}

Result<void> TerminalManager::create(std::string_view session_id, std::optional<std::string> const& cwd,
    std::uint16_t cols, std::uint16_t rows)
{
    std::string const id(unicode::trim_unicode_view(session_id));
    if (id.empty())
        return Error { "会话 ID 不能为空" };

    std::filesystem::path folder;
    std::string const wanted(unicode::trim_unicode_view(cwd.value_or("")));
    // Checked before anything happens: the folder test would look at the path cut at the NUL,
    // and a session under the same id would already be closed.
    if (holds_nul(wanted))
        return Error { kNulByteMessage };
    std::error_code error;
    if (wanted.empty()) {
        folder = std::filesystem::current_path(error);
        if (error)
            return Error { "获取当前目录失败: " + error.message() };
    } else {
        folder = std::filesystem::absolute(wanted, error);
        if (error)
            return Error { "获取当前目录失败: " + error.message() };
    }
    if (!std::filesystem::is_directory(folder, error))
        return Error { "工作目录不存在或不是文件夹" };

    if (auto previous = take(id))
        previous->close();

    auto spawned = TRY(spawn_on_pty(PtySpawn {
        .argv = { terminal_shell_program(), "-l" },
        .cwd = folder,
        .env = { { "TERM", "xterm-256color" } },
        .rows = rows,
        .cols = cols,
    }));
    auto session = std::make_shared<TerminalSession>();
    session->master = std::move(spawned.master);
    session->child = std::move(spawned.child);
    auto abandon = [&](std::string message) -> Result<void> {
        session->child->kill();
        session->child->reap();
        return Error { std::move(message) };
    };

    // Writes must never block for good: a shell that reads nothing would hold the write forever.
    int const flags = ::fcntl(session->master.get(), F_GETFL);
    if (flags < 0 || ::fcntl(session->master.get(), F_SETFL, flags | O_NONBLOCK) < 0)
        return abandon("创建终端写入器失败: " + errno_text(errno));
    UniqueFd input(::fcntl(session->master.get(), F_DUPFD_CLOEXEC, 0));
    if (!input)
        return abandon("创建终端读取器失败: " + errno_text(errno));
    auto end = SessionEnd::make();
    if (!end.ok())
        return abandon("创建终端读取器失败: " + end.error());
    session->end = *end;

    {
        std::lock_guard lock(m_readers->mutex);
        ++m_readers->active;
    }
    try {
        std::thread(read_terminal,
            ReaderContext { id, &m_events, std::move(input), session->end, session->child, m_readers })
            .detach();
    } catch (std::system_error const& failure) {
        {
            std::lock_guard lock(m_readers->mutex);
            --m_readers->active;
        }
        return abandon(std::string("创建终端读取器失败: ") + failure.what());
    }

    std::shared_ptr<TerminalSession> raced;
    {
        std::lock_guard lock(m_mutex);
        auto& slot = m_sessions[id];
        raced = std::exchange(slot, session);
    }
    // Another create with the same id stored its shell meanwhile: the later one wins, the other ends.
    if (raced)
        raced->close();
    return {};
}

Result<void> TerminalManager::write(std::string_view session_id, std::string_view data)
{
    auto session = TRY(find(session_id));
    std::lock_guard lock(session->write_mutex);
    std::size_t written = 0;
    while (written < data.size()) {
        ssize_t const sent = ::write(session->master.get(), data.data() + written, data.size() - written);
        if (sent >= 0) {
            written += static_cast<std::size_t>(sent);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return Error { "写入终端失败: " + errno_text(errno) };
        // The terminal is full: wait for room, or for the session to end.
        pollfd fds[2] = { { session->master.get(), POLLOUT, 0 }, { session->end->watch(), POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return Error { "写入终端失败: " + errno_text(errno) };
        if (fds[1].revents)
            return Error { "写入终端失败: " + errno_text(EIO) };
    }
    return {};
}

Result<void> TerminalManager::resize(std::string_view session_id, std::uint16_t cols, std::uint16_t rows)
{
    auto session = TRY(find(session_id));
    if (auto resized = resize_pty(session->master.get(), rows, cols); !resized.ok())
        return Error { "调整终端大小失败: " + resized.error() };
    return {};
}

Result<void> TerminalManager::kill(std::string_view session_id)
{
    std::string const id(unicode::trim_unicode_view(session_id));
    if (id.empty())
        return Error { "会话 ID 不能为空" };
    if (auto session = take(id))
        session->close();
    return {};
}

} // namespace caldora
