#include "proactive/browser_history.hpp"

#include "common/clock.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace caldora {

namespace fs = std::filesystem;

namespace {

constexpr auto kTarget = "caldora_lib::proactive_commands";
constexpr std::int64_t kChromeEpochOffsetUs = 11644473600000000;

std::string os_error(int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; }

bool is_permission_text(std::string const& text)
{
    return text.find("浏览器历史权限不足") != std::string::npos || text.find("Operation not permitted") != std::string::npos
        || text.find("Permission denied") != std::string::npos;
}

Result<fs::path> history_home()
{
    if (char const* home = std::getenv("HOME"); home && *home)
        return fs::path(home);
    if (char const* profile = std::getenv("USERPROFILE"); profile && *profile)
        return fs::path(profile);
    return Error { "无法读取用户主目录" };
}

fs::path config_home(fs::path const& home)
{
    if (char const* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return xdg;
    return home / ".config";
}

// A private copy: a folder only we can enter, the file created exclusively inside it.
class PrivateCopy {
public:
    static Result<PrivateCopy> make(fs::path const& source, std::string const& label)
    {
        int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            int e = errno;
            if (e == EACCES || e == EPERM)
                return Error { "浏览器历史权限不足: " + os_error(e) };
            return Error { "复制浏览器历史数据库失败: " + os_error(e) };
        }
        std::string pattern = (fs::temp_directory_path() / "caldora-history-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            int e = errno;
            ::close(in);
            return Error { "复制浏览器历史数据库失败: " + os_error(e) };
        }
        PrivateCopy copy;
        copy.m_dir = pattern;
        copy.m_path = copy.m_dir / ("caldora-" + label + ".db");
        int out = ::open(copy.m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0) {
            int e = errno;
            ::close(in);
            return Error { "复制浏览器历史数据库失败: " + os_error(e) };
        }
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                int e = errno;
                ::close(in);
                ::close(out);
                return Error { (e == EACCES || e == EPERM ? "浏览器历史权限不足: " : "复制浏览器历史数据库失败: ") + os_error(e) };
            }
            if (n == 0)
                break;
            if (::write(out, buffer, static_cast<std::size_t>(n)) != n) {
                int e = errno;
                ::close(in);
                ::close(out);
                return Error { "复制浏览器历史数据库失败: " + os_error(e) };
            }
        }
        ::close(in);
        ::close(out);
        return copy;
    }
    PrivateCopy() = default;
    PrivateCopy(PrivateCopy&& other) noexcept : m_dir(std::move(other.m_dir)), m_path(std::move(other.m_path)) { other.m_dir.clear(); }
    PrivateCopy& operator=(PrivateCopy&&) = delete;
    ~PrivateCopy()
    {
        if (!m_dir.empty()) {
            std::error_code ec;
            fs::remove_all(m_dir, ec);
        }
    }
    fs::path const& path() const { return m_path; }

private:
    fs::path m_dir;
    fs::path m_path;
};

void log_browser_history_error(std::string const& label, std::string const& text)
{
    if (is_permission_text(text))
        log_info(kTarget, "[proactive] 跳过 " + label + " 历史读取：需要系统隐私授权");
    else
        log_warn(kTarget, "[proactive] 读取 " + label + " 历史失败: " + text);
}

bool readable_metadata(fs::path const& p)
{
    std::error_code ec;
    return fs::exists(fs::status(p, ec)) && !ec;
}

} // namespace

json history_entry_to_json(BrowserHistoryEntry const& e)
{
    return json { { "browser", e.browser }, { "url", e.url }, { "title", e.title }, { "visit_count", e.visit_count }, { "last_visit_ms", e.last_visit_ms } };
}

std::vector<std::pair<std::string, fs::path>> chrome_paths(fs::path const& home)
{
    auto const config = config_home(home);
    return {
        { "chrome", config / "google-chrome" / "Default" / "History" },
        { "chromium", config / "chromium" / "Default" / "History" },
        { "edge", config / "microsoft-edge" / "Default" / "History" },
        { "brave", config / "BraveSoftware" / "Brave-Browser" / "Default" / "History" },
    };
}

Result<std::vector<BrowserHistoryEntry>> read_chrome_history(std::string const& label, fs::path const& path, std::uint32_t hours,
    std::uint32_t limit, std::int64_t now_ms)
{
    std::vector<BrowserHistoryEntry> entries;
    if (!readable_metadata(path))
        return entries;
    auto copy = TRY(PrivateCopy::make(path, label));
    std::unique_ptr<SQLite::Database> db;
    try {
        db = std::make_unique<SQLite::Database>(copy.path().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI);
    } catch (std::exception const& e) {
        return Error { "打开 " + label + " History 失败: " + e.what() };
    }
    std::int64_t const cutoff = std::max<std::int64_t>(now_ms, 0) * 1000 + kChromeEpochOffsetUs - std::int64_t(std::max<std::uint32_t>(hours, 1)) * 3600000000LL;
    std::unique_ptr<SQLite::Statement> query;
    try {
        query = std::make_unique<SQLite::Statement>(*db,
            "SELECT url, title, visit_count, last_visit_time\nFROM urls\nWHERE last_visit_time > ?1\nAND url NOT LIKE 'chrome://%'\n"
            "AND url NOT LIKE 'edge://%'\nAND url NOT LIKE 'about:%'\nORDER BY last_visit_time DESC\nLIMIT ?2");
        query->bind(1, cutoff);
        query->bind(2, static_cast<std::int64_t>(std::max<std::uint32_t>(limit, 1)));
    } catch (std::exception const& e) {
        return Error { "读取 " + label + " History 失败: " + e.what() };
    }
    try {
        while (query->executeStep()) {
            auto time_column = query->getColumn(3);
            if (time_column.getType() != SQLITE_INTEGER)
                continue;
            BrowserHistoryEntry entry;
            entry.browser = label;
            entry.url = query->getColumn(0).getType() == SQLITE_TEXT ? query->getColumn(0).getString() : "";
            entry.title = query->getColumn(1).getType() == SQLITE_TEXT ? query->getColumn(1).getString() : "";
            entry.visit_count = query->getColumn(2).getType() == SQLITE_INTEGER ? query->getColumn(2).getInt64() : 0;
            entry.last_visit_ms = (time_column.getInt64() - kChromeEpochOffsetUs) / 1000;
            if (!trim(entry.url).empty())
                entries.push_back(std::move(entry));
        }
    } catch (...) {
        // A failing step ends the rows; what was read stands.
    }
    return entries;
}

Result<json> proactive_recent_browser_history(std::optional<std::uint64_t> hours_arg, std::optional<std::uint64_t> limit_arg)
{
    auto const hours = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(hours_arg.value_or(2), 1, 24));
    auto const limit = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(limit_arg.value_or(50), 1, 100));
    auto home = TRY(history_home());
    auto const now = system_clock().now_ms();
    std::vector<BrowserHistoryEntry> all;
    for (auto const& [label, path] : chrome_paths(home)) {
        auto entries = read_chrome_history(label, path, hours, limit, now);
        if (!entries.ok()) {
            log_browser_history_error(label, entries.error());
            continue;
        }
        all.insert(all.end(), entries->begin(), entries->end());
    }
    std::stable_sort(all.begin(), all.end(), [](auto const& a, auto const& b) { return a.last_visit_ms > b.last_visit_ms; });
    if (all.size() > limit)
        all.resize(limit);
    json list = json::array();
    for (auto const& e : all)
        list.push_back(history_entry_to_json(e));
    return list;
}

Result<json> proactive_browser_history_permission_status()
{
    auto home = TRY(history_home());
    std::vector<std::string> readable, blocked;
    int found = 0;
    for (auto const& [label, path] : chrome_paths(home)) {
        if (!readable_metadata(path))
            continue;
        ++found;
        auto copy = PrivateCopy::make(path, label);
        if (copy.ok()) {
            readable.push_back(label);
        } else if (is_permission_text(copy.error())) {
            blocked.push_back(label);
        } else {
            log_warn(kTarget, "[proactive] 检测 " + label + " 历史权限失败: " + copy.error());
        }
    }
    std::string status, message;
    if (found == 0) {
        status = "unavailable";
        message = "未检测到可读取的浏览器历史数据库。";
    } else if (!blocked.empty()) {
        std::string names;
        for (std::size_t i = 0; i < blocked.size(); ++i)
            names += (i ? "、" : "") + blocked[i];
        status = "needsAuthorization";
        message = names + " 的历史数据库无法读取。请检查这些文件的读取权限，然后重新检测。";
    } else {
        status = "authorized";
        message = "浏览器历史读取权限正常。";
    }
    return json { { "supported", true }, { "status", status }, { "readableBrowsers", readable }, { "blockedBrowsers", blocked }, { "message", message } };
}

} // namespace caldora
