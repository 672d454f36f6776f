#pragma once
// Starting a private browser for one session: its executable, debugging port, profile folder and
// command line, the DevTools HTTP discovery endpoints, the page target and its connection, and
// the teardown that undoes all of it.

#include "browser/cdp_client.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace caldora {

// The browser process, started in a process group of its own so that its helper processes end
// with it.
class BrowserProcess {
public:
    // Standard streams on the null device; "启动浏览器失败: {}" when it cannot be started.
    static Result<std::shared_ptr<BrowserProcess>> spawn(std::vector<std::string> const& argv);
    ~BrowserProcess();

    pid_t pid() const { return m_pid; }
    // True while the process has not been seen to end.
    bool running();
    // Kills the process and its group (unless it already ended and was reaped) and waits for it.
    void kill_and_wait();

private:
    explicit BrowserProcess(pid_t pid) : m_pid(pid) { }
    std::mutex m_mutex;
    pid_t m_pid;
    bool m_reaped = false;
};

struct ChromeTarget {
    std::string id;
    std::string type;
    std::string web_socket_debugger_url;
};

struct LaunchOptions {
    std::optional<std::string> url;
    bool headless = false;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::string> user_agent;
};

struct LaunchedBrowser {
    std::shared_ptr<BrowserProcess> child;
    std::uint16_t port = 0;
    std::filesystem::path profile_dir;
    std::string target_id;
    std::shared_ptr<CdpClient> client;
};

std::uint64_t unix_millis();
// Trimmed id, or a generated "browser_{millis}_{pid}" one (unique within the process).
std::string normalize_session_id(std::optional<std::string> const& id);
// ASCII letters, digits and '-' kept; every other character becomes one '_'.
std::string sanitize_path_segment(std::string const& text);
Result<std::filesystem::path> browser_executable_path();
Result<std::uint16_t> pick_free_port();
// The browser's command line (without the executable).
std::vector<std::string> browser_arguments(std::uint16_t port, std::filesystem::path const& profile_dir,
    LaunchOptions const& options, bool as_root);

Result<std::string> chrome_version(std::uint16_t port);
Result<void> wait_for_chrome(std::uint16_t port, std::chrono::milliseconds limit);
Result<std::vector<ChromeTarget>> list_chrome_targets(std::uint16_t port);
Result<ChromeTarget> create_chrome_target(std::uint16_t port, std::optional<std::string> const& url);
Result<ChromeTarget> wait_for_chrome_target(std::uint16_t port, std::string const& target_id);
void close_chrome_target(std::uint16_t port, std::string const& target_id);

// "browser-sessions" in the application data directory.
Result<std::filesystem::path> browser_sessions_dir();
// Removes profile folders left behind by browsers that are no longer running.
void sweep_stale_profiles();

// The whole start, undone on failure.
Result<LaunchedBrowser> launch_browser(std::string const& session_id, LaunchOptions const& options);
// Target closed, process killed, profile folder removed; never fails.
void cleanup_browser(std::uint16_t port, std::string const& target_id, BrowserProcess& child,
    std::filesystem::path const& profile_dir);

} // namespace caldora
