#include "proactive/browser_history.hpp"
#include "proactive/commands.hpp"

#include "support/test_commands.hpp"
#include "support/test_env.hpp"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>

using namespace caldora;
namespace fs = std::filesystem;

namespace {

std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A Chromium History database with the urls table, visits given in minutes ago.
void make_history(fs::path const& path, std::vector<std::tuple<std::string, std::optional<std::string>, int>> const& rows)
{
    fs::create_directories(path.parent_path());
    SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE urls(id INTEGER PRIMARY KEY, url LONGVARCHAR, title LONGVARCHAR, visit_count INTEGER DEFAULT 0 NOT NULL, last_visit_time INTEGER NOT NULL)");
    for (auto const& [url, title, minutes] : rows) {
        SQLite::Statement insert(db, "INSERT INTO urls(url, title, visit_count, last_visit_time) VALUES (?, ?, 3, ?)");
        insert.bind(1, url);
        if (title)
            insert.bind(2, *title);
        else
            insert.bind(2);
        insert.bind(3, static_cast<std::int64_t>((now_ms() - minutes * 60000LL) * 1000 + 11644473600000000LL));
        insert.exec();
    }
}

std::size_t leftover_copies()
{
    std::size_t n = 0;
    for (auto const& e : fs::directory_iterator(fs::temp_directory_path()))
        n += e.path().filename().string().starts_with("caldora-history-");
    return n;
}

} // namespace

TEST(BrowserHistory, ReadsChromiumFamilyNewestFirstWithinTheWindow)
{
    test::TestEnv env;
    // A temporary folder of our own, so copies made by other test runs never count here.
    std::filesystem::create_directories(env.root() / "tmp");
    env.env().set("TMPDIR", (env.root() / "tmp").string());
    test::TestCommands commands;
    register_proactive_commands(commands);
    auto config = env.root() / "config"; // XDG_CONFIG_HOME of the test environment
    EXPECT_EQ(commands.call("proactive_recent_browser_history", json::object())->size(), 0u);
    EXPECT_EQ((*commands.call("proactive_browser_history_permission_status", json::object()))["status"], "unavailable");

    auto const before = leftover_copies();
    make_history(config / "google-chrome" / "Default" / "History",
        { { "https://a.test/", "A", 10 }, { "chrome://settings", "S", 5 }, { "https://old.test/", "Old", 60 * 5 }, { "   ", "blank", 1 }, { "https://notitle.test/", std::nullopt, 20 } });
    make_history(config / "BraveSoftware" / "Brave-Browser" / "Default" / "History", { { "https://b.test/", "B", 1 } });
    fs::create_directories(config / "microsoft-edge" / "Default");
    std::ofstream(config / "microsoft-edge" / "Default" / "History") << "not a database";

    auto list = commands.call("proactive_recent_browser_history", json::object());
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0]["browser"], "brave");
    EXPECT_EQ((*list)[1]["url"], "https://a.test/");
    EXPECT_EQ((*list)[2]["title"], "");
    auto keys = std::vector<std::string>();
    for (auto const& [k, v] : (*list)[0].items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string> { "browser", "url", "title", "visit_count", "last_visit_ms" }));
    EXPECT_EQ(commands.call("proactive_recent_browser_history", { { "hours", 48 }, { "limit", 0 } })->size(), 1u);
    EXPECT_EQ(commands.call("proactive_recent_browser_history", { { "hours", 24 }, { "limit", 500 } })->size(), 4u);
    EXPECT_EQ(leftover_copies(), before) << "copies are removed after reading";

    auto status = commands.call("proactive_browser_history_permission_status", json::object());
    EXPECT_EQ((*status)["status"], "authorized");
    EXPECT_EQ((*status)["readableBrowsers"], (json { "chrome", "edge", "brave" }));

    if (::geteuid() != 0) {
        ::chmod((config / "google-chrome" / "Default" / "History").c_str(), 0);
        status = commands.call("proactive_browser_history_permission_status", json::object());
        EXPECT_EQ((*status)["status"], "needsAuthorization");
        EXPECT_EQ((*status)["blockedBrowsers"], json { "chrome" });
    }
    EXPECT_TRUE(commands.call("proactive_open_browser_history_privacy_settings", json::object())->is_null());
}
