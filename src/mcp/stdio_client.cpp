/*
 * Starts a server program with pipes on its standard streams and exchanges JSON messages with it.
 * Callers write under one lock, while a detached thread reads standard output line by line and
 * hands each reply to the slot its caller sleeps on; a second thread drains standard error. The
 * table of waiting slots and the exited flag live in a shared block that the output thread also
 * owns, so that thread can outlast the client object. A slot has to be in the table before its
 * request is written. Once the process has been reaped, its pid must not be used again.
 */
#include "mcp/stdio_client.hpp"

#include "common/log.hpp"
#include "common/process.hpp"
#include "common/runtime.hpp"
#include "common/text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace caldora {

namespace {

constexpr auto kTarget = "caldora_lib::mcp_transport";
constexpr auto kWriteTimeout = std::chrono::seconds(10);
// Limit for one unfinished line, 67108864 bytes; without it, output that never holds a line feed
// would grow the buffer without end.
constexpr std::size_t kMaxLineBytes = 64 * 1024 * 1024;

// A server inherits our environment (proxies, CA bundles, tokens given only there) except our own
// service keys.
bool is_own_variable(std::string_view entry) { return entry.starts_with("CALDORA_"); }

// Writes all bytes, waiting at most kWriteTimeout for the pipe to take them.
Result<void> write_all(int fd, std::string_view data)
{
    // One deadline covers the whole buffer, however many partial writes it takes. The descriptor
    // has to be non-blocking, as spawn makes it, or write itself would sleep past the deadline.
    auto const deadline = std::chrono::steady_clock::now() + kWriteTimeout;
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0)
            return Error { "failed to write whole buffer" };
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return Error { std::strerror(errno) };
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return Error { "写入超时" };
        // The result of poll is not needed: after room, a signal or a timeout alike, the loop
        // tries the write again and checks the deadline itself.
        pollfd p { fd, POLLOUT, 0 };
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
    return {};
}

// Reads lines from fd; calls on_line for each (without the line feed and a carriage return before
// it). Returns the failure cause, or nullopt at end of stream.
template<class F>
std::optional<std::string> read_lines(int fd, F&& on_line)
{
    std::string buffer;
    char chunk[8192];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::string(std::strerror(errno));
        if (n == 0)
            return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(n));
        // One read may hold several lines or only part of one. With "a\r\nb" in the buffer, the
        // line feed is at 2, on_line gets "a", start becomes 3, and "b" stays for the next read.
        std::size_t start = 0;
        for (;;) {
            auto nl = buffer.find('\n', start);
            if (nl == std::string::npos)
                break;
            std::string_view line(buffer.data() + start, nl - start);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            // A false result from on_line means the line was not valid UTF-8 and ends the reading.
            if (!on_line(line))
                return std::string("stream did not contain valid UTF-8");
            start = nl + 1;
        }
        // Finished lines are erased in one go after the inner loop, so the size check below sees
        // only the unfinished tail.
        buffer.erase(0, start);
        if (buffer.size() > kMaxLineBytes)
            return std::string("line too long");
    }
}

struct JsonRpcReply {
    std::uint64_t id;
    json result;
    std::optional<std::pair<std::int64_t, std::string>> error;
};

// The id of a reply too deep to parse, read with everything below its top level discarded, so
// the request fails at once with a clear message instead of waiting out its time.
std::optional<std::uint64_t> id_of_deep_reply(std::string_view text)
{
    auto doc = [&]() -> std::optional<json> {
        try {
            // Refusing the start of each nested object or array drops it whole, so
            // {"id":7,"result":[[1]]} still yields id 7 without its result being built.
            return json::parse(text.begin(), text.end(), [](int depth, json::parse_event_t event, json&) {
                return depth == 0 || (event != json::parse_event_t::object_start && event != json::parse_event_t::array_start);
            });
        } catch (json::exception const&) {
            return std::nullopt;
        }
    }();
    if (!doc || !doc->is_object() || !doc->contains("id"))
        return std::nullopt;
    auto id = json_to_u64((*doc)["id"]);
    return id.ok() ? std::optional<std::uint64_t>(*id) : std::nullopt;
}

// Returns nullopt for whatever cannot be tied to a request or has a malformed error. A missing
// result becomes null, and an error that is null counts as no error.
std::optional<JsonRpcReply> parse_reply(std::string_view text)
{
    auto parsed = parse_json(text);
    if (!parsed.ok())
        return std::nullopt;
    json doc = std::move(*parsed);
    if (!doc.is_object() || !doc.contains("jsonrpc") || !doc["jsonrpc"].is_string() || !doc.contains("id"))
        return std::nullopt;
    auto id = json_to_u64(doc["id"]);
    if (!id.ok())
        return std::nullopt;
    JsonRpcReply reply { *id, doc.contains("result") ? doc["result"] : json(nullptr), std::nullopt };
    if (doc.contains("error") && !doc["error"].is_null()) {
        auto const& e = doc["error"];
        if (!e.is_object() || !e.contains("code") || !e.contains("message") || !e["message"].is_string())
            return std::nullopt;
        auto code = json_to_i64(e["code"]);
        if (!code.ok())
            return std::nullopt;
        reply.error.emplace(*code, e["message"].get<std::string>());
    }
    return reply;
}

} // namespace

std::string mcp_wire_text(json const& message)
{
    // Line feeds inside strings come out escaped, so the text is always a single line, which the
    // framing depends on. Invalid UTF-8 is replaced instead of making dump throw.
    return with_sorted_keys(message).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::chrono::milliseconds StdioMcpClient::request_timeout() { return scaled(std::chrono::seconds(30)); }

Result<std::shared_ptr<StdioMcpClient>> StdioMcpClient::spawn(std::string const& command, std::vector<std::string> const& args,
    std::map<std::string, std::string> const& env)
{
    // The system would read each of these up to a NUL and start the server on the cut value.
    bool cut = holds_nul(command);
    for (auto const& a : args)
        cut = cut || holds_nul(a);
    for (auto const& [k, v] : env)
        cut = cut || holds_nul(k) || holds_nul(v);
    if (cut)
        return Error { kNulByteMessage };
    // Looked up before the fork, so a missing program is reported without creating a process.
    auto program = find_program(command);
    if (!program)
        return Error { std::string("启动 MCP Server 失败: ") + std::strerror(ENOENT) };

    // Three pipes carry the standard streams; the fourth reports a failed exec. Close-on-exec
    // keeps the pipe ends out of the server, and out of other programs started at the same time,
    // where a stray copy would hold a pipe open. The copies dup2 makes do not carry the flag.
    int in[2], out[2], err[2], status[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC) || ::pipe2(status, O_CLOEXEC))
        return Error { std::string("启动 MCP Server 失败: ") + std::strerror(errno) };

    std::vector<std::string> env_entries;
    for (char** e = environ; *e; ++e) {
        std::string_view const entry(*e);
        auto const eq = entry.find('=');
        // An inherited variable that the caller also sets is left out, so the server sees one
        // entry per name, with the caller's value.
        if (eq == std::string_view::npos || is_own_variable(entry) || env.contains(std::string(entry.substr(0, eq))))
            continue;
        env_entries.emplace_back(entry);
    }
    for (auto const& [k, v] : env)
        env_entries.push_back(k + "=" + v);
    // The pointers refer into env_entries, so they are taken only after the last entry is in; a
    // later push_back could move the strings.
    std::vector<char*> envp;
    for (auto& e : env_entries)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_strings { command };
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_strings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string const exe = program->string();

    // All strings and pointer arrays are ready by now. Other threads may hold the allocator's lock
    // at the fork, so the child must not allocate memory before exec.
    pid_t pid = ::fork();
    if (pid < 0)
        return Error { std::string("启动 MCP Server 失败: ") + std::strerror(errno) };
    // The child leads its own process group, with the group id equal to its pid; close() relies on
    // this to signal the server together with its descendants.
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // Ignored signals and the blocked mask survive exec, so both are reset and the server does
        // not inherit our choices. The call fails for signals that cannot be changed, which does
        // no harm.
        for (int s = 1; s < NSIG; ++s)
            ::signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(exe.c_str(), argv.data(), envp.data());
        // Reached only when execve fails. The error number goes to the parent, and _exit leaves
        // without running the exit handlers copied from it.
        int e = errno;
        (void)!::write(status[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::close(status[1]);
    int exec_errno = 0;
    // A successful exec closes the child's status end, so the read returns 0; a failed one
    // delivers a whole int. The parent must have closed its own write end first, or the read would
    // never see the end of the stream.
    bool failed = ::read(status[0], &exec_errno, sizeof exec_errno) == sizeof exec_errno;
    ::close(status[0]);
    // The failed child is reaped here, because no client object will exist to do it.
    if (failed) {
        ::waitpid(pid, nullptr, 0);
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        return Error { std::string("启动 MCP Server 失败: ") + std::strerror(exec_errno) };
    }
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);

    std::shared_ptr<StdioMcpClient> client(new StdioMcpClient);
    client->m_pid = pid;
    client->m_stdin = in[1];
    // The thread gets the shared block and not the client. Capturing the client would keep it
    // alive, and its destructor would never close the server's input.
    std::thread([shared = client->m_shared, fd = out[0]] { read_stdout(shared, fd); }).detach();
    std::thread([fd = err[0]] { read_stderr(fd); }).detach();
    return client;
}

StdioMcpClient::~StdioMcpClient()
{
    // Dropping a client closes the server's input; the process is left to end by itself.
    if (m_stdin >= 0)
        ::close(m_stdin);
    std::lock_guard lock(m_child_mutex);
    if (!m_reaped && m_pid > 0)
        std::thread([pid = m_pid] { ::waitpid(pid, nullptr, 0); }).detach(); // reaped whenever it ends
}

// Both error texts are prefixes that tell a failure in the message from one in its line feed.
Result<void> StdioMcpClient::write_message(json const& message, char const* write_error, char const* newline_error)
{
    auto text = mcp_wire_text(message);
    // Held across both writes, so that messages from parallel callers cannot mix within a line.
    std::lock_guard lock(m_writer_mutex);
    if (auto r = write_all(m_stdin, text); !r.ok())
        return Error { std::string(write_error) + r.error() };
    if (auto r = write_all(m_stdin, "\n"); !r.ok())
        return Error { std::string(newline_error) + r.error() };
    return {};
}

// Sends one call and sleeps until the reader settles its slot, the connection ends or the time
// runs out. Absent params are sent as null.
Result<json> StdioMcpClient::request(std::string const& method, std::optional<json> params)
{
    std::uint64_t const id = m_next_id.fetch_add(1);
    json message = { { "id", id }, { "jsonrpc", "2.0" }, { "method", method }, { "params", params.value_or(json(nullptr)) } };
    // Registered before the write, because the reply may arrive before write_message returns and
    // the reader drops replies whose id it does not find.
    auto slot = std::make_shared<Slot>();
    {
        std::lock_guard lock(m_shared->pending_mutex);
        m_shared->pending[id] = slot;
    }
    // Nothing will answer a request that was not fully sent, so its slot is taken back out.
    if (auto written = write_message(message, "写入 MCP 请求失败: ", "写入 MCP 请求换行失败: "); !written.ok()) {
        std::lock_guard lock(m_shared->pending_mutex);
        m_shared->pending.erase(id);
        return Error { written.error() };
    }
    std::unique_lock lock(slot->mutex);
    if (!slot->ready.wait_for(lock, request_timeout(), [&] { return slot->done || slot->closed; }))
        return Error { "MCP 请求超时: " + method };
    // done is checked before closed, so a reply that made it in before the connection ended is
    // still returned.
    if (!slot->done)
        return Error { "MCP 响应通道已关闭: " + method };
    if (slot->failure)
        return Error { *slot->failure };
    auto const& reply = slot->reply;
    if (reply.contains("error"))
        return Error { "MCP 错误 " + std::to_string(reply["error"]["code"].get<std::int64_t>()) + ": " + reply["error"]["message"].get<std::string>() };
    return std::move(slot->reply["result"]);
}

// Carries no id and registers no slot, so success means only that the bytes went into the pipe.
Result<void> StdioMcpClient::notify(std::string const& method, std::optional<json> params)
{
    json message = { { "jsonrpc", "2.0" }, { "method", method }, { "params", params.value_or(json(nullptr)) } };
    return write_message(message, "写入 MCP 通知失败: ", "写入 MCP 通知换行失败: ");
}

void StdioMcpClient::read_stdout(std::shared_ptr<Shared> shared, int fd)
{
    // Nothing a server writes may end the thread; a failure ends this connection only, and the
    // manager's monitor reconnects it.
    std::optional<std::string> failure;
    try {
        failure = serve_stdout(*shared, fd);
    } catch (std::exception const& e) {
        failure = e.what();
    }
    if (failure)
        log_warn(kTarget, "[mcp] 读取 MCP stdout 失败: " + *failure);
    ::close(fd);
    // Set before the waiters are woken, so a caller whose request fails this way already gets
    // false from is_running().
    shared->exited.store(true, std::memory_order_release);
    shared->fail_all_pending();
}

// Handles the server's output until it ends and returns the failure cause, if there is one.
// Invalid UTF-8 ends the connection; a line that does not parse is only logged and skipped.
std::optional<std::string> StdioMcpClient::serve_stdout(Shared& shared_state, int fd)
{
    auto* shared = &shared_state;
    return read_lines(fd, [&](std::string_view line) {
        if (!utf8_valid(line))
            return false;
        auto text = trim(line);
        if (text.empty())
            return true;
        // Finds and removes the slot in one step, so a second reply with the same id finds nothing
        // and is ignored. The table lock is released before the slot's own lock is taken.
        auto take = [&](std::uint64_t id) -> std::shared_ptr<Slot> {
            std::lock_guard lock(shared->pending_mutex);
            auto it = shared->pending.find(id);
            if (it == shared->pending.end())
                return nullptr;
            auto slot = it->second;
            shared->pending.erase(it);
            return slot;
        };
        // Checked before parsing, so deep nesting never reaches the full parser. Its caller, if
        // the id can still be read, gets a failure at once.
        if (!json_depth_within(text)) {
            log_warn(kTarget, "[mcp] 无法解析 MCP stdout JSON-RPC 响应: " + quote_prefix(text, 200));
            if (auto id = id_of_deep_reply(text)) {
                if (auto slot = take(*id)) {
                    std::lock_guard slot_lock(slot->mutex);
                    slot->done = true;
                    slot->failure = "MCP 响应无法解析: JSON 嵌套超过 " + std::to_string(kMaxJsonDepth) + " 层";
                    slot->ready.notify_all();
                }
            }
            return true;
        }
        auto reply = parse_reply(text);
        if (!reply) {
            log_warn(kTarget, "[mcp] 无法解析 MCP stdout JSON-RPC 响应: " + quote_prefix(text, 200));
            return true;
        }
        auto slot = take(reply->id);
        if (!slot)
            return true;
        std::lock_guard slot_lock(slot->mutex);
        slot->done = true;
        // Stored in the shape request() reads: "result" is always there and "error" only when the
        // server sent one.
        slot->reply = json { { "result", std::move(reply->result) } };
        if (reply->error)
            slot->reply["error"] = json { { "code", reply->error->first }, { "message", reply->error->second } };
        slot->ready.notify_all();
        return true;
    });
}

void StdioMcpClient::read_stderr(int fd)
{
    // Drained whatever it holds, so a chatty server never blocks on a full pipe.
    try {
        // The callback always returns true, so invalid UTF-8 does not stop the draining here; the
        // text is cleaned up only when it is really logged.
        read_lines(fd, [](std::string_view line) {
            if (!trim(line).empty() && log_enabled(LogLevel::Debug))
                log_debug(kTarget, "[mcp stderr] " + utf8_sanitize(line));
            return true;
        });
    } catch (std::exception const& e) {
        log_warn(kTarget, std::string("[mcp] 读取 MCP stderr 失败: ") + e.what());
    }
    ::close(fd);
}

void StdioMcpClient::Shared::fail_all_pending()
{
    std::map<std::uint64_t, std::shared_ptr<Slot>> taken;
    {
        // The table is emptied under its lock and the waiters are woken after it is released, so
        // the two kinds of lock are never held together.
        std::lock_guard lock(pending_mutex);
        taken.swap(pending);
    }
    for (auto& [id, slot] : taken) {
        std::lock_guard lock(slot->mutex);
        slot->closed = true;
        slot->ready.notify_all();
    }
}

// False as soon as the output reader has ended, even if the process still lives, because no reply
// could arrive any more.
bool StdioMcpClient::is_running()
{
    if (m_shared->exited.load(std::memory_order_acquire))
        return false;
    std::lock_guard lock(m_child_mutex);
    if (m_reaped)
        return false;
    int status = 0;
    // WNOHANG makes this a poll: 0 means still running. Getting the pid back also reaps the
    // process, which m_reaped records, since the system may then give the pid to another process.
    pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == 0)
        return true;
    if (r == m_pid)
        m_reaped = true;
    return false;
}

Result<void> StdioMcpClient::close()
{
    // Waiting callers are released first, so they do not sit out their time while the process is
    // being stopped.
    m_shared->fail_all_pending();
    std::lock_guard lock(m_child_mutex);
    if (m_reaped)
        return {};
    int status = 0;
    // A server that has already ended is only reaped, with no signal sent.
    pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        m_reaped = true;
        return {};
    }
    // The whole group: servers started through npx or uvx run the real server as a grandchild.
    if (::kill(-m_pid, SIGKILL) != 0 && ::kill(m_pid, SIGKILL) != 0 && errno != ESRCH)
        return Error { std::string("停止 MCP Server 失败: ") + std::strerror(errno) };
    // Waits for the killed process so that no zombie stays behind; a signal arriving here only
    // restarts the wait.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
    m_reaped = true;
    return {};
}

} // namespace caldora
