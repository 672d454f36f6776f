/*
 * Runs child programs and collects their output, or starts them and lets go of them. Both ways
 * check the arguments, find the program and prepare the strings before forking, because the child
 * should call only async-signal-safe functions. A close-on-exec status pipe tells the parent how
 * exec went: an errno arrives on failure, end of file on success. run_process then serves the
 * child's pipes from a single poll loop, checks the time limit there and reaps the child, while
 * spawn_detached returns once exec is settled.
 */
#include "common/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

extern char** environ;

namespace caldora {

namespace {

using Clock = std::chrono::steady_clock;

// Owns both ends of a pipe; -1 marks an end that is closed or was never opened. Code that closes
// an end itself must set it to -1, or the destructor would close the same number again, perhaps
// after it was reused for another file.
struct Pipe {
    int fd[2] { -1, -1 };
    ~Pipe() { close_both(); }
    void close_both()
    {
        for (int& f : fd) {
            if (f >= 0)
                ::close(f);
            f = -1;
        }
    }
};

// Removals come before additions, so a name in both lists ends up set. Only the first = separates
// name and value: A=b=c gives A the value b=c.
std::vector<std::string> build_env(ProcessOptions const& options)
{
    std::map<std::string, std::string> vars;
    if (!options.clear_env) {
        for (char** e = environ; e && *e; ++e) {
            std::string entry = *e;
            auto eq = entry.find('=');
            if (eq != std::string::npos)
                vars[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    for (auto const& name : options.env_unset)
        vars.erase(name);
    for (auto const& [k, v] : options.env)
        vars[k] = v;
    std::vector<std::string> out;
    out.reserve(vars.size());
    for (auto const& [k, v] : vars)
        out.push_back(k + "=" + v);
    return out;
}

bool options_hold_nul(ProcessOptions const& options)
{
    for (auto const& arg : options.argv)
        if (holds_nul(arg))
            return true;
    if (options.cwd && holds_nul(options.cwd->native()))
        return true;
    for (auto const& [name, value] : options.env)
        if (holds_nul(name) || holds_nul(value))
            return true;
    for (auto const& name : options.env_unset)
        if (holds_nul(name))
            return true;
    return false;
}

void append_capped(std::string& into, bool& truncated, char const* data, std::size_t n, std::size_t cap)
{
    if (cap == 0) {
        into.append(data, n);
        return;
    }
    // Keeps only what still fits: with a cap of 100 and 60 bytes held, a block of 50 adds 40.
    if (into.size() < cap)
        into.append(data, std::min(n, cap - into.size()));
    if (into.size() >= cap && n > 0)
        truncated = truncated || into.size() + n > cap;
}

} // namespace

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::optional<std::filesystem::path> find_program(std::string const& name)
{
    if (name.find('/') != std::string::npos)
        return ::access(name.c_str(), X_OK) == 0 ? std::optional(std::filesystem::path(name)) : std::nullopt;
    // This is our own PATH; one given in ProcessOptions::env does not affect the lookup.
    char const* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        auto end = dirs.find(':', start);
        auto dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Empty entries are skipped rather than read as the current folder.
        if (!dir.empty()) {
            auto candidate = std::filesystem::path(dir) / name;
            struct stat st {};
            // Folders usually carry the execute permission too, so access alone would accept them.
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return std::nullopt;
}

Result<ProcessResult> run_process(ProcessOptions const& options)
{
    if (options.argv.empty())
        return Error { "empty command" };
    if (options_hold_nul(options))
        return Error { kNulByteMessage };
    auto program = find_program(options.argv[0]);
    if (!program)
        return Error { std::strerror(ENOENT) };

    // Close-on-exec keeps these descriptors out of the executed program; the copies dup2 makes on
    // 0, 1 and 2 do not carry the flag.
    Pipe out, err, in, status;
    if (::pipe2(out.fd, O_CLOEXEC) || ::pipe2(err.fd, O_CLOEXEC) || ::pipe2(in.fd, O_CLOEXEC) || ::pipe2(status.fd, O_CLOEXEC))
        return Error { std::strerror(errno) };

    auto env = build_env(options);
    // envp and argv hold pointers into env and args, so those strings must not change or go away
    // before exec. The null at the end of each marks where execve stops.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = options.argv;
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string const cwd = options.cwd ? options.cwd->string() : std::string();
    std::string const exe = program->string();

    pid_t pid = ::fork();
    if (pid < 0)
        return Error { std::strerror(errno) };
    if (pid == 0) {
        // Child: own process group, pipes on 0/1/2, then exec. Only async-signal-safe calls here.
        ::setpgid(0, 0);
        int devnull = -1;
        if (options.input) {
            ::dup2(in.fd[0], 0);
        } else {
            devnull = ::open("/dev/null", O_RDONLY);
            ::dup2(devnull, 0);
        }
        ::dup2(out.fd[1], 1);
        ::dup2(options.merge_stderr ? out.fd[1] : err.fd[1], 2);
        // Ignored signals and the signal mask survive exec, so both are reset; a program started
        // with SIGTERM ignored or blocked would not react to the time-out.
        for (int s = 1; s < NSIG; ++s)
            ::signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
            int e = errno;
            (void)!::write(status.fd[1], &e, sizeof e);
            ::_exit(127);
        }
        ::execve(exe.c_str(), argv.data(), envp.data());
        // Saved first, because write may change errno. The parent turns this number into the error
        // text, so the caller sees that instead of exit code 127.
        int e = errno;
        (void)!::write(status.fd[1], &e, sizeof e);
        ::_exit(127);
    }
    ::setpgid(pid, pid); // also from the parent, so the group exists before any kill
    ::close(out.fd[1]);
    // The parent has to give up its copies of the child's ends: its reads reach end of file only
    // when no writer is left.
    out.fd[1] = -1;
    ::close(err.fd[1]);
    err.fd[1] = -1;
    ::close(in.fd[0]);
    in.fd[0] = -1;
    ::close(status.fd[1]);
    status.fd[1] = -1;

    int exec_errno = 0;
    // Blocks until exec closes the last write end (0 bytes read) or the child sends an errno. On
    // failure the child is reaped here so that no zombie stays.
    if (::read(status.fd[0], &exec_errno, sizeof exec_errno) == sizeof exec_errno) {
        ::waitpid(pid, nullptr, 0);
        return Error { std::strerror(exec_errno) };
    }

    ProcessResult result;
    std::string const input = options.input.value_or("");
    std::size_t written = 0;
    // Closing the write end is what signals end of input; an empty input does so at once.
    if (!options.input || input.empty()) {
        ::close(in.fd[1]);
        in.fd[1] = -1;
    } else {
        ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);
    }

    auto const start = Clock::now();
    bool term_sent = false;
    Clock::time_point term_time {};
    char buffer[65536];
    // Runs until both output pipes reach end of file, which can be later than the child's exit if
    // a descendant still holds them.
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        std::vector<pollfd> fds;
        if (out.fd[0] >= 0)
            fds.push_back({ out.fd[0], POLLIN, 0 });
        if (err.fd[0] >= 0)
            fds.push_back({ err.fd[0], POLLIN, 0 });
        if (in.fd[1] >= 0)
            fds.push_back({ in.fd[1], POLLOUT, 0 });
        // Bounds the wait so that the time limit is also checked while the child is silent.
        int wait_ms = 200;
        ::poll(fds.data(), fds.size(), wait_ms);
        for (auto const& p : fds) {
            if (!p.revents)
                continue;
            if (p.fd == in.fd[1]) {
                // This end is non-blocking: a blocking write of a large input could wait for a
                // child that itself waits for us to drain its output. Each pass writes what fits,
                // and written marks where to go on.
                ssize_t n = ::write(in.fd[1], input.data() + written, input.size() - written);
                if (n > 0)
                    written += static_cast<std::size_t>(n);
                if (n < 0 && errno != EAGAIN) {
                    ::close(in.fd[1]);
                    in.fd[1] = -1;
                } else if (written >= input.size()) {
                    ::close(in.fd[1]);
                    in.fd[1] = -1;
                }
                continue;
            }
            ssize_t n = ::read(p.fd, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                int& fd = p.fd == out.fd[0] ? out.fd[0] : err.fd[0];
                ::close(fd);
                fd = -1;
                continue;
            }
            if (p.fd == out.fd[0])
                append_capped(result.out, result.out_truncated, buffer, static_cast<std::size_t>(n), options.max_output_bytes);
            else
                append_capped(result.err, result.err_truncated, buffer, static_cast<std::size_t>(n), options.max_output_bytes);
        }
        if (options.timeout.count() > 0) {
            auto const now = Clock::now();
            // With a limit of 300 ms, SIGTERM goes out on the first check at or after 300 ms, and
            // SIGKILL follows 1500 ms later if a pipe is still open. The negative pid addresses
            // the whole group.
            if (!term_sent && now - start >= options.timeout) {
                result.timed_out = true;
                term_sent = true;
                term_time = now;
                ::kill(-pid, SIGTERM);
            } else if (term_sent && now - term_time >= std::chrono::milliseconds(1500)) {
                ::kill(-pid, SIGKILL);
                // Descendants may hold the pipes open; stop reading once the group is killed.
                break;
            }
        }
    }
    if (in.fd[1] >= 0) {
        ::close(in.fd[1]);
        in.fd[1] = -1;
    }

    int wstatus = 0;
    for (;;) {
        // After a time-out this does not block: 0 means the child is still running, so it gets
        // SIGKILL and the blocking wait below collects it.
        pid_t r = ::waitpid(pid, &wstatus, result.timed_out ? WNOHANG : 0);
        if (r == pid)
            break;
        if (r < 0 && errno != EINTR)
            break;
        if (r == 0) {
            // Timed out and still alive after SIGTERM: force it.
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
            break;
        }
    }
    if (result.timed_out)
        ::kill(-pid, SIGKILL); // leftovers of the group
    // A child that answers SIGTERM by exiting reports an exit code together with timed_out.
    if (WIFEXITED(wstatus))
        result.exit_code = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        result.signal = WTERMSIG(wstatus);
    return result;
}

Result<void> spawn_detached(std::vector<std::string> const& argv_in, std::optional<std::filesystem::path> const& cwd)
{
    if (argv_in.empty())
        return Error { "empty command" };
    if (std::any_of(argv_in.begin(), argv_in.end(), [](auto const& a) { return holds_nul(a); }) || (cwd && holds_nul(cwd->native())))
        return Error { kNulByteMessage };
    auto program = find_program(argv_in[0]);
    if (!program)
        return Error { std::strerror(ENOENT) };
    // Inherited through both forks, so an errno from the grandchild reaches us directly.
    Pipe status;
    if (::pipe2(status.fd, O_CLOEXEC))
        return Error { std::strerror(errno) };
    std::vector<std::string> args = argv_in;
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string const dir = cwd ? cwd->string() : std::string();
    std::string const exe = program->string();

    pid_t pid = ::fork();
    if (pid < 0)
        return Error { std::strerror(errno) };
    if (pid == 0) {
        // Intermediate child: new session, fork the real program and exit, so init reaps it.
        ::setsid();
        // The grandchild is not the session leader, so it does not gain a controlling terminal by
        // opening one.
        pid_t grandchild = ::fork();
        if (grandchild != 0)
            ::_exit(grandchild < 0 ? 1 : 0);
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        for (int s = 1; s < NSIG; ++s)
            ::signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
            int e = errno;
            (void)!::write(status.fd[1], &e, sizeof e);
            ::_exit(127);
        }
        ::execv(exe.c_str(), argv.data());
        int e = errno;
        (void)!::write(status.fd[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(status.fd[1]);
    status.fd[1] = -1;
    ::waitpid(pid, nullptr, 0);
    // The intermediate child is gone by now; this read waits for the grandchild, whose successful
    // exec closes the last write end and leaves exec_errno untouched.
    int exec_errno = 0;
    if (::read(status.fd[0], &exec_errno, sizeof exec_errno) == sizeof exec_errno)
        return Error { std::strerror(exec_errno) };
    return {};
}

} // namespace caldora
