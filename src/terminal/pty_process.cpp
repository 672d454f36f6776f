/*
 * Starts a program on a new pseudo-terminal and manages the life of its process. spawn_on_pty
 * opens the master and slave, prepares the arguments and environment, and forks; the child then
 * makes the slave its controlling terminal and executes the program. A close-on-exec pipe tells
 * the parent whether that worked: an error number means failure, end of file means the program is
 * running. The caller receives the master descriptor and a ChildProcess, whose mutex keeps
 * signalling and collecting the process from overlapping.
 */
#include "terminal/pty_process.hpp"

#include "common/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <linux/close_range.h>
#include <sys/syscall.h>

extern char** environ;

namespace caldora {

std::string errno_text(int error)
{
    char buffer[256];
    // The GNU strerror_r may return a fixed text and leave the buffer untouched, so the returned
    // pointer is used and not the buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    // The source is emptied first, so the descriptor has one owner and is closed once; the
    // self-test keeps a self-move from changing anything.
    if (this != &other)
        reset(std::exchange(other.m_fd, -1));
    return *this;
}

void UniqueFd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

// Through syscall(): this glibc's <sys/pidfd.h> lacks C linkage for C++. Where the kernel has no
// pidfds the reader looks for the exit by polling instead.
ChildProcess::ChildProcess(pid_t pid) : m_pid(pid), m_pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u))) { }

void ChildProcess::kill()
{
    std::lock_guard lock(m_mutex);
    // Once the process has been collected, the system may give its id to another one, so no signal
    // may be sent any more.
    if (m_reaped)
        return;
    // The shell leads its own process group; what it started in that group ends with it.
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
}

bool ChildProcess::try_reap()
{
    std::lock_guard lock(m_mutex);
    if (!m_reaped) {
        int status = 0;
        pid_t const done = ::waitpid(m_pid, &status, WNOHANG);
        // waitpid returns 0 while the process is still running. ECHILD means there is nothing left
        // to collect, which also counts as finished.
        if (done == m_pid || (done < 0 && errno == ECHILD))
            m_reaped = true;
    }
    return m_reaped;
}

void ChildProcess::reap()
{
    // Wait without collecting, so the id stays ours while kill() may still look at it.
    siginfo_t info {};
    // This wait runs without the mutex, so kill() can still end the process meanwhile; try_reap
    // then collects it under the lock.
    while (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) { }
    try_reap();
}

namespace {

struct SpawnFailure {
    int error;
};

// Everything the child needs, prepared before fork: after it only async-signal-safe calls run.
struct ExecPlan {
    // argv and envp hold pointers into the strings of args and env, so those must not change once
    // the pointers are taken, and a copied plan would still point into the original.
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

ExecPlan make_plan(PtySpawn const& request)
{
    ExecPlan plan;
    plan.program = request.argv.empty() ? std::string() : request.argv.front();
    // execve does not search PATH, and searching after the fork would not be async-signal-safe. A
    // name that is not found stays as it is, and the failure shows up at execve.
    if (!plan.program.empty() && plan.program.find('/') == std::string::npos) {
        if (auto found = find_program(plan.program))
            plan.program = found->string();
    }
    plan.args = request.argv;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view const line(*entry);
        auto const name = line.substr(0, line.find('='));
        // A requested variable replaces the inherited one: with TERM in the request, the
        // application's own TERM line is dropped, so the name does not appear twice.
        bool const replaced = std::any_of(request.env.begin(), request.env.end(),
            [&](auto const& pair) { return pair.first == name; });
        if (!replaced)
            plan.env.emplace_back(line);
    }
    for (auto const& [name, value] : request.env)
        plan.env.push_back(name + "=" + value);
    // Pointers are taken only now that both lists are complete, because a growing vector moves its
    // strings.
    for (auto& arg : plan.args)
        plan.argv.push_back(arg.data());
    plan.argv.push_back(nullptr);
    for (auto& line : plan.env)
        plan.envp.push_back(line.data());
    plan.envp.push_back(nullptr);
    return plan;
}

[[noreturn]] void child_fail(int report_fd, int error)
{
    // The parent reads this number as the reason for the failure. _exit then ends the child
    // without running the exit handlers or flushing the buffers it inherited from the application.
    ssize_t ignored = ::write(report_fd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

[[noreturn]] void run_child(ExecPlan const& plan, int slave, int report_fd, char const* cwd)
{
    ::setsid();
    // Only a session leader without a terminal can acquire one, so setsid has to come first. It
    // also creates the process group that ChildProcess::kill addresses.
    if (::ioctl(slave, TIOCSCTTY, 0) < 0)
        child_fail(report_fd, errno);
    for (int fd = 0; fd < 3; ++fd) {
        if (::dup2(slave, fd) < 0)
            child_fail(report_fd, errno);
    }
    // The application's own signal setup (ignored SIGPIPE, blocked signals) is not the shell's.
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            ::signal(sig, SIG_DFL);
    }
    // The set is empty, whatever its name says: installing it as the mask unblocks every signal.
    sigset_t all;
    sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    if (::chdir(cwd) < 0)
        child_fail(report_fd, errno);
    // No descriptor of the application leaks into the shell.
    if (report_fd > 3)
        ::syscall(SYS_close_range, 3u, static_cast<unsigned>(report_fd - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(report_fd + 1), ~0u, 0u);
    ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
    // Reached only when execve fails. On success the report descriptor closes by itself, and the
    // parent sees end of file.
    child_fail(report_fd, errno);
}

} // namespace

Result<void> resize_pty(int master, std::uint16_t rows, std::uint16_t cols)
{
    winsize size {};
    // A size of 0 is raised to 1, so 0 by 80 becomes 1 by 80.
    size.ws_row = std::max<std::uint16_t>(rows, 1);
    size.ws_col = std::max<std::uint16_t>(cols, 1);
    if (::ioctl(master, TIOCSWINSZ, &size) < 0)
        return Error { errno_text(errno) };
    return {};
}

Result<PtyChild> spawn_on_pty(PtySpawn const& request)
{
    auto open_failed = [](int error) { return Error { "创建终端失败: " + errno_text(error) }; };
    auto spawn_failed = [](int error) { return Error { "启动终端失败: " + errno_text(error) }; };

    // The system calls take C strings, which end at the first NUL, so a text holding one would
    // silently be shortened.
    bool cut = holds_nul(request.cwd.native());
    for (auto const& arg : request.argv)
        cut = cut || holds_nul(arg);
    for (auto const& [name, value] : request.env)
        cut = cut || holds_nul(name) || holds_nul(value);
    if (cut)
        return Error { kNulByteMessage };

    // O_NOCTTY keeps the terminal from becoming the application's own controlling terminal.
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master)
        return open_failed(errno);
    char slave_name[128];
    // The slave can be opened only after the master has been unlocked.
    if (::grantpt(master.get()) < 0 || ::unlockpt(master.get()) < 0
        || ::ptsname_r(master.get(), slave_name, sizeof slave_name) != 0)
        return open_failed(errno);
    UniqueFd slave(::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave)
        return open_failed(errno);
    // Set before the fork, so the program finds the right size from its first moment.
    if (auto sized = resize_pty(master.get(), request.rows, request.cols); !sized.ok())
        return Error { "创建终端失败: " + sized.error() };

    ExecPlan const plan = make_plan(request);
    std::string const cwd = request.cwd.string();

    int report[2];
    if (::pipe2(report, O_CLOEXEC) < 0)
        return spawn_failed(errno);
    UniqueFd report_read(report[0]);
    UniqueFd report_write(report[1]);
    if (report_write.get() < 3) {
        // Standard descriptors are replaced in the child; keep the report channel clear of them.
        report_write.reset(::fcntl(report_write.get(), F_DUPFD_CLOEXEC, 3));
        if (!report_write)
            return spawn_failed(errno);
    }

    pid_t const pid = ::fork();
    if (pid < 0)
        return spawn_failed(errno);
    if (pid == 0)
        run_child(plan, slave.get(), report_write.get(), cwd.c_str());

    // The parent must close its write end, or the read below would never reach end of file.
    slave.reset();
    report_write.reset();
    auto child = std::make_shared<ChildProcess>(pid);
    int error = 0;
    ssize_t got;
    while ((got = ::read(report_read.get(), &error, sizeof error)) < 0 && errno == EINTR) { }
    // A complete number means the child failed and is exiting, so it is collected here and leaves
    // no zombie.
    if (got == static_cast<ssize_t>(sizeof error)) {
        child->reap();
        return spawn_failed(error);
    }
    return PtyChild { std::move(master), std::move(child) };
}

} // namespace caldora
