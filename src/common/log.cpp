/*
 * Filters, masks and writes log records to a console stream, a file and an event sink. One
 * process-wide Facility holds these targets under a mutex, while an atomic flag lets dropped
 * records return without locking. A record passes the level check, is masked and formatted, is
 * written to the streams under the lock, and goes to the sink after the lock is released.
 */
#include "common/log.hpp"

#include "common/events.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace caldora {

namespace {

constexpr std::uintmax_t kMaxLogFileBytes = 40000;

struct Facility {
    std::mutex mutex;
    std::atomic<bool> installed { false };
    std::FILE* file = nullptr;
    EventSink* webview = nullptr;
    std::FILE* console = stdout;
};

Facility& facility()
{
    static Facility f;
    return f;
}

char const* level_name(LogLevel level)
{
    switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
    }
    return "INFO";
}

std::string format_line(LogLevel level, std::string_view target, std::string_view message)
{
    std::time_t now = std::time(nullptr);
    std::tm tm {};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M:%S]", &tm);
    std::string line = stamp;
    line += '[';
    line += target;
    line += "][";
    line += level_name(level);
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

thread_local bool t_in_webview_target = false;

} // namespace

Result<void> install_logging(std::filesystem::path const& log_dir, EventSink* webview)
{
    auto& f = facility();
    std::lock_guard lock(f.mutex);
    // Replaced before the early return, so a repeated install still changes the sink while the
    // folder and file are left alone.
    f.webview = webview;
    if (f.installed)
        return {};
    std::error_code ec;
    std::filesystem::create_directories(log_dir, ec);
    if (ec)
        return Error { "无法创建日志目录 " + log_dir.string() + ": " + ec.message() };
    auto const path = log_dir / "caldora.log";
    // The size is checked only here, so the file may grow past the limit during a run. A missing
    // file sets ec and skips the removal.
    if (auto size = std::filesystem::file_size(path, ec); !ec && size > kMaxLogFileBytes)
        std::filesystem::remove(path, ec);
    // The e in the mode closes the descriptor on exec, so child processes do not inherit the log
    // file.
    f.file = std::fopen(path.c_str(), "ae");
    if (!f.file)
        return Error { "无法打开日志文件 " + path.string() };
    // Set last: after a failure above, records stay dropped and a later call tries again.
    f.installed = true;
    return {};
}

void set_log_event_sink(EventSink* webview)
{
    auto& f = facility();
    std::lock_guard lock(f.mutex);
    f.webview = webview;
}

void set_log_console_stream(std::FILE* stream)
{
    auto& f = facility();
    std::lock_guard lock(f.mutex);
    f.console = stream ? stream : stdout;
}

std::FILE* log_console_stream()
{
    auto& f = facility();
    std::lock_guard lock(f.mutex);
    return f.console;
}

bool log_enabled(LogLevel level)
{
    // Lower numbers are more severe, so Error and Warn pass. Relaxed order is enough because
    // log_record takes the mutex before it touches the targets.
    return facility().installed.load(std::memory_order_relaxed) && level <= LogLevel::Warn;
}

void log_record(LogLevel level, std::string_view target, std::string_view message)
{
    if (!log_enabled(level))
        return;
    // No line shows a key, whoever wrote it (a page's record, a service's answer quoted in an error).
    std::string const masked = mask_secrets(message);
    // The view now points into masked, which has to live until the emit below.
    message = masked;
    auto const line = format_line(level, target, message);
    auto& f = facility();
    EventSink* webview = nullptr;
    {
        std::lock_guard lock(f.mutex);
        std::fwrite(line.data(), 1, line.size(), f.console);
        std::fflush(f.console);
        webview = f.webview;
        if (f.file) {
            std::fwrite(line.data(), 1, line.size(), f.file);
            std::fflush(f.file);
        }
    }
    // Emitting outside the lock lets a sink log without deadlock, and the per-thread flag keeps
    // that nested record from being emitted again; it still reaches console and file. The sink is
    // not owned and must outlive any emit in progress.
    if (webview && !t_in_webview_target) {
        t_in_webview_target = true;
        webview->emit("log://log", json { { "message", std::string(message) }, { "level", static_cast<int>(level) } });
        t_in_webview_target = false;
    }
}

void reset_logging_for_tests()
{
    auto& f = facility();
    std::lock_guard lock(f.mutex);
    if (f.file)
        std::fclose(f.file);
    f.file = nullptr;
    f.webview = nullptr;
    f.installed = false;
}

} // namespace caldora
