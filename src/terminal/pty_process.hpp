#pragma once
// A program started on a fresh pseudo-terminal, and the handle of that child process. Every
// descriptor is close-on-exec, so no other child of the application keeps a terminal open.

#include "common/result.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace caldora {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) { }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) { }
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(UniqueFd const&) = delete;
    UniqueFd& operator=(UniqueFd const&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// The spawned program. Signals reach it only while it has not been reaped, so a recycled
// process id is never hit.
class ChildProcess {
public:
    explicit ChildProcess(pid_t pid);
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;

    pid_t pid() const { return m_pid; }
    // Readable once the process has ended (a pidfd), or -1 where the system has none.
    int exit_notifier() const { return m_pidfd.get(); }
    // SIGKILL to the process and its process group; nothing once it is reaped.
    void kill();
    // Collects the exit status if the process has ended; true once it is reaped.
    bool try_reap();
    // Waits for the process to end and collects it.
    void reap();

private:
    pid_t const m_pid;
    UniqueFd m_pidfd;
    std::mutex m_mutex;
    bool m_reaped = false;
};

struct PtySpawn {
    std::vector<std::string> argv;          // argv[0] is the program; looked up in PATH without a '/'
    std::filesystem::path cwd;
    std::vector<std::pair<std::string, std::string>> env; // added to (or replacing in) our environment
    std::uint16_t rows = 24;
    std::uint16_t cols = 80;
};

struct PtyChild {
    UniqueFd master;
    std::shared_ptr<ChildProcess> child;
};

// Opens a terminal of the given size and starts the program as the leader of a new session on it.
// Fails with "创建终端失败: {}" when no terminal can be opened and "启动终端失败: {}" when the
// program cannot be started (the exec error of the child included); kNulByteMessage when the
// folder, an argument or an environment entry holds a NUL.
Result<PtyChild> spawn_on_pty(PtySpawn const& request);

// Sets the terminal size (at least one row and one column).
Result<void> resize_pty(int master, std::uint16_t rows, std::uint16_t cols);

std::string errno_text(int error);

} // namespace caldora
