/*
 * Takes the place of the real desktop by writing requests into public fields and answering from
 * others. A test sets the error text or the credentials first, lets the code under test run, and
 * then reads the lists. Each call holds its object's mutex, so calls may come from several
 * threads; the fields themselves are open, so a test should touch them only while no call is
 * running.
 */
#pragma once
// Stand-ins for the desktop seam: a shell that records its share menus and notifications, and a
// desktop that records every request and answers what the test chose.

#include "common/desktop.hpp"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace caldora::test {

// Only notifications can be made to fail; a share menu has no result to report.
class FakeDesktopShell final : public DesktopShell {
public:
    void show_share_menu(std::string const& text) override
    {
        std::lock_guard lock(m_mutex);
        shared.push_back(text);
    }
    Result<void> show_notification(std::string const& title, std::string const& body) override
    {
        std::lock_guard lock(m_mutex);
        // Recorded before the error is considered, so a refused notification still shows up in the
        // list.
        notified.emplace_back(title, body);
        if (!notification_error.empty())
            return Error { notification_error };
        return {};
    }

    // One entry per call in call order, repeats included.
    std::vector<std::string> shared;
    std::vector<std::pair<std::string, std::string>> notified;
    std::string notification_error; // empty: the shell shows notifications

private:
    std::mutex m_mutex;
};

// One error text governs all operations that return a result. Credentials live in an ordinary map
// that a test may fill beforehand and inspect later.
class FakeDesktop final : public Desktop {
public:
    Result<void> reveal(std::string const& path, bool is_directory) override
    {
        std::lock_guard lock(m_mutex);
        // Stored first and answered second, so a test can see what was asked for even when the
        // answer is an error.
        revealed.emplace_back(path, is_directory);
        return answer();
    }
    Result<void> notify(std::string const& title, std::string const& body) override
    {
        std::lock_guard lock(m_mutex);
        notified.emplace_back(title, body);
        return answer();
    }
    // Has no result, so the error text does not affect it.
    void share_text(std::string const& text) override
    {
        std::lock_guard lock(m_mutex);
        shared.push_back(text);
    }
    Result<void> open_terminal(std::string const& folder) override
    {
        std::lock_guard lock(m_mutex);
        terminals.push_back(folder);
        return answer();
    }
    // Three outcomes are kept apart: an error, success with no value for an unknown key, and
    // success with a value, which may be an empty string.
    Result<std::optional<std::string>> credential_get(std::string const& key) override
    {
        std::lock_guard lock(m_mutex);
        if (!error.empty())
            return Error { error };
        auto it = credentials.find(key);
        return it == credentials.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
    }
    Result<std::map<std::string, std::string>> credential_get_all() override
    {
        std::lock_guard lock(m_mutex);
        if (!error.empty())
            return Error { error };
        return credentials;
    }
    Result<void> credential_set(std::string const& key, std::string const& value) override
    {
        std::lock_guard lock(m_mutex);
        // Replaces an earlier value for the key. The map changes before the answer is chosen, so
        // it does so under a set error too.
        credentials[key] = value;
        return answer();
    }
    Result<void> credential_delete(std::string const& key) override
    {
        std::lock_guard lock(m_mutex);
        // Erasing an unknown key changes nothing and is still a success.
        credentials.erase(key);
        return answer();
    }

    std::string error; // non-empty: every request fails with it
    std::vector<std::pair<std::string, bool>> revealed;
    std::vector<std::pair<std::string, std::string>> notified;
    std::vector<std::string> shared;
    std::vector<std::string> terminals;
    std::map<std::string, std::string> credentials;

private:
    // Does not lock: its callers already hold m_mutex, and a std::mutex must not be locked twice
    // by the same thread.
    Result<void> answer() const
    {
        if (!error.empty())
            return Error { error };
        return {};
    }
    std::mutex m_mutex;
};

} // namespace caldora::test
