#pragma once
// The browser-session table and the page commands. Each session owns one private browser, its
// profile folder and its page connection; all of them end when the session is closed or the
// application quits.

#include "browser/browser_launch.hpp"
#include "browser/page_guard.hpp"
#include "browser/page_scripts.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace caldora {

struct BrowserSession {
    std::string id;
    std::string target_id;
    std::uint16_t port = 0;
    std::filesystem::path profile_dir;
    std::shared_ptr<CdpClient> client;
    std::shared_ptr<BrowserProcess> child;
    // The browser-wide connection of a guarded session, which sees new tabs and workers.
    std::shared_ptr<CdpClient> browser_client;

    ElementRefs refs() const;
    void set_refs(ElementRefs refs);

    // Null until the agent's tools first use the session; from then on every page and request of
    // it passes the address guard.
    std::shared_ptr<SessionGuard> guard() const;
    // Turns the guard on (once; later calls only rename the tool its messages name).
    Result<std::shared_ptr<SessionGuard>> start_guard(std::string const& tool);

private:
    mutable std::mutex m_refs_mutex;
    ElementRefs m_refs;
    mutable std::mutex m_guard_mutex;
    std::shared_ptr<SessionGuard> m_guard;
};

struct CreateSessionOptions {
    std::optional<std::string> session_id;
    LaunchOptions launch;
    std::optional<std::string> wait_until;
    bool guarded = false; // the agent's tools: the session opens only what the address guard allows
};

struct ClickOptions {
    std::optional<std::string> ref_id, selector, text;
    bool exact = false;
    std::optional<double> x, y;
};

class BrowserRunnerManager {
public:
    // Sweeps profile folders that no running browser uses any more.
    static std::shared_ptr<BrowserRunnerManager> create();
    BrowserRunnerManager() = default;
    ~BrowserRunnerManager();

    Result<std::shared_ptr<BrowserSession>> get_session(std::string const& id) const;
    std::vector<std::string> session_ids() const;

    Result<json> create_session(CreateSessionOptions const& options);
    Result<json> navigate(std::string const& id, std::string const& url, std::optional<std::string> const& wait_until,
        bool guarded = false);
    Result<json> screenshot(std::string const& id, bool full_page);
    Result<json> scroll(std::string const& id, std::optional<double> dx, std::optional<double> dy);
    json close_session(std::string const& id);

    Result<json> snapshot(std::string const& id, std::optional<std::uint64_t> max_chars);
    Result<json> click(std::string const& id, ClickOptions const& options);
    Result<json> type(std::string const& id, std::optional<std::string> const& ref_id,
        std::optional<std::string> const& selector, std::string const& text, bool clear);
    Result<json> press(std::string const& id, std::string const& key, std::optional<std::string> const& ref_id,
        std::optional<std::string> const& selector);

    // Closes every session; creations still under way tear their browser down when they finish.
    void shutdown();

private:
    std::optional<std::shared_ptr<BrowserSession>> remove_session(std::string const& id);

    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<BrowserSession>> m_sessions;
    // Creations under way by id: a second creation or a close of that id waits for the first.
    std::map<std::string, std::shared_future<void>> m_creating;
    bool m_shut_down = false;
};

Result<json> browser_state(BrowserSession const& session);
Result<void> wait_for_page_ready(BrowserSession const& session, std::optional<std::string> const& wait_until);

} // namespace caldora
