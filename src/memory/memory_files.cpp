/*
 * Builds the paths of one agent's memory folder under HOME, and reads, replaces, appends to and
 * expires the text files in it. The file operations start at memory_root, which moves an older
 * folder into place, tidies it and creates what is missing before a path is handed out. Writers
 * then take memory_write_mutex, and those that store text build the whole new content and pass it
 * to write_text_atomically, so readers, which take no lock, see the old file or the new one.
 * memory_root takes that same non-recursive mutex while tidying, so it has to be called before the
 * lock, not under it.
 */
#include "memory/memory_files.hpp"

#include "common/text.hpp"
#include "common/unicode_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

namespace caldora {

namespace fs = std::filesystem;

namespace {

std::string path_text(fs::path const& p) { return utf8_sanitize(p.string()); }

bool exists_no_follow(fs::path const& p)
{
    // Looks at the entry itself, so a dangling link still counts as present. A status error counts
    // as absent.
    std::error_code ec;
    auto st = fs::symlink_status(p, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

std::string system_error(std::error_code const& ec) { return ec.message() + " (os error " + std::to_string(ec.value()) + ")"; }

std::string daily_stem(std::string name)
{
    // Strips repeated suffixes, so "2024-02-01.md.md" gives "2024-02-01" and two files can share
    // one date.
    while (name.size() >= 3 && name.ends_with(".md"))
        name.resize(name.size() - 3);
    return name;
}

} // namespace

std::vector<char32_t> decode_utf8(std::string_view text)
{
    std::vector<char32_t> out;
    // Sanitising first means the loop decodes valid UTF-8 only; next_code_point moves pos forward
    // itself.
    auto const valid = utf8_sanitize(text);
    for (std::size_t pos = 0; pos < valid.size();)
        out.push_back(unicode::next_code_point(valid, pos));
    return out;
}

std::string encode_utf8(char32_t cp)
{
    std::string out;
    unicode::append_utf8(out, cp);
    return out;
}

std::string trim_white_space(std::string_view text) { return unicode::trim_unicode(text); }

std::vector<std::string> split_unicode_whitespace(std::string_view text)
{
    std::vector<std::string> parts;
    std::string current;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c = unicode::next_code_point(text, pos);
        if (unicode::is_unicode_space(c)) {
            // Leading, trailing and repeated spaces find current empty here and so add no empty
            // parts.
            if (!current.empty())
                parts.push_back(std::move(current));
            current.clear();
        } else {
            unicode::append_utf8(current, c);
        }
    }
    if (!current.empty())
        parts.push_back(std::move(current));
    return parts;
}

std::string clean_agent_id(std::string_view id)
{
    std::string out;
    // Works by code point rather than byte, so "a中b" becomes "a-b" with one dash, not three.
    for (char32_t c : decode_utf8(id)) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        out += keep ? static_cast<char>(c) : '-';
    }
    auto b = out.find_first_not_of('-');
    // An empty id, or one made up of dashes after the replacement, has nothing left to keep.
    if (b == std::string::npos)
        return "creation-agent";
    return out.substr(b, out.find_last_not_of('-') - b + 1);
}

std::mutex& memory_write_mutex()
{
    static std::mutex mutex;
    return mutex;
}

Result<fs::path> memory_root()
{
    auto const agent = clean_agent_id("creation-agent");
    char const* home = std::getenv("HOME");
    if (!home || !utf8_valid(home))
        return Error { "无法获取用户主目录" };
    auto const agent_dir = fs::path(home) / ".caldor" / "agents" / agent;
    std::error_code ec;
    fs::create_directories(agent_dir, ec);
    if (ec)
        return Error { "创建 Agent 目录失败: " + system_error(ec) };
    auto const memory = agent_dir / "memory";
    // This must come before memory/daily is created below: once the new folder exists, the legacy
    // one is no longer moved.
    if (agent == "creation-agent" && !exists_no_follow(memory)) {
        auto const legacy = fs::path(home) / ".caldor" / "memory";
        if (exists_no_follow(legacy)) {
            fs::rename(legacy, memory, ec);
            // A failed move is only logged. The later create_directories call resets ec and makes
            // an empty folder instead.
            if (ec)
                std::cerr << "迁移旧记忆目录失败，改为创建新目录: " << system_error(ec) << std::endl;
        }
    }
    {
        // Once per folder and process, before anything else touches it: finish an import that
        // was cut off after its switch-over began, and drop what interrupted saves left behind.
        static std::mutex mutex;
        static std::set<fs::path> tidied;
        std::lock_guard lock(mutex);
        // Lock order is this local mutex first, then the write mutex. A caller already holding the
        // write mutex would block itself here.
        if (!tidied.contains(memory) && exists_no_follow(memory)) {
            std::lock_guard write_lock(memory_write_mutex());
            tidy_memory_folder(memory);
        }
        // Recorded even when the folder does not exist yet, since one created just below has no
        // leftovers to tidy.
        tidied.insert(memory);
    }
    fs::create_directories(memory / "daily", ec);
    if (ec)
        return Error { "创建记忆目录失败: " + system_error(ec) };
    return memory;
}

Result<fs::path> resolve_memory_file(std::string_view name)
{
    // The name must match exactly, and is checked before memory_root so that a refused name
    // creates nothing on disk.
    if (std::find(kMemoryFileNames.begin(), kMemoryFileNames.end(), name) == kMemoryFileNames.end())
        return Error { "不允许访问该记忆文件" };
    auto root = TRY(memory_root());
    return root / std::string(name);
}

Result<void> validate_daily_date(std::string_view date)
{
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    bool ok = date.size() == 10 && date[4] == '-' && date[7] == '-';
    // The && stops at the first failure, so a text of the wrong length is never indexed. Only the
    // shape is checked: "2024-13-45" passes, while a path separator cannot.
    for (std::size_t i : { 0, 1, 2, 3, 5, 6, 8, 9 })
        ok = ok && digit(date[i]);
    if (!ok)
        return Error { "日期格式必须为 YYYY-MM-DD" };
    return {};
}

Result<void> write_text_atomically(fs::path const& path, std::string_view text)
{
    auto tmp = path;
    // The temporary file sits beside its target, so the rename stays within one file system.
    // Threads of one process would share this name for the same path, which is why callers hold
    // the write mutex.
    tmp += ".tmp-" + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return Error { system_error(std::error_code(errno, std::generic_category())) };
    // Takes the error number as an argument because close and unlink may overwrite errno.
    auto fail = [&](int err) -> Result<void> {
        ::close(fd);
        ::unlink(tmp.c_str());
        return Error { system_error(std::error_code(err, std::generic_category())) };
    };
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A write may be partial, hence the loop; a return of zero would repeat forever, so it is
        // reported as EIO.
        if (n <= 0)
            return fail(n < 0 ? errno : EIO);
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    // On disk before the rename, so a crash never leaves the name pointing at an empty file.
    if (::fsync(fd) != 0)
        return fail(errno);
    // Does not go through fail, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        auto ec = std::error_code(errno, std::generic_category());
        ::unlink(tmp.c_str());
        return Error { system_error(ec) };
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        // Kept apart from ec so that the cleanup does not replace the rename's error.
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return Error { system_error(ec) };
    }
    return {};
}

Result<std::string> read_utf8_file(fs::path const& path)
{
    std::error_code ec;
    // Opening a directory as a stream can succeed on Linux, so it is refused before the open.
    if (fs::is_directory(path, ec))
        return Error { "Is a directory (os error 21)" };
    std::ifstream in(path, std::ios::binary);
    // The stream does not promise to set errno, so EACCES stands in when it is zero.
    if (!in)
        return Error { system_error(std::error_code(errno ? errno : EACCES, std::generic_category())) };
    std::stringstream ss;
    ss << in.rdbuf();
    auto text = ss.str();
    if (!utf8_valid(text))
        return Error { "stream did not contain valid UTF-8" };
    return text;
}

json memory_file_payload(fs::path const& path, std::string const& content, bool exists)
{
    return json { { "path", path_text(path) }, { "content", content }, { "exists", exists } };
}

Result<json> memory_read_file(std::string_view name)
{
    auto path = TRY(resolve_memory_file(name));
    std::error_code ec;
    // A missing file is a normal answer with empty content and exists false, not an error.
    if (!fs::exists(fs::status(path, ec)) || ec)
        return memory_file_payload(path, "", false);
    auto text = read_utf8_file(path);
    if (!text.ok())
        return Error { "读取记忆文件失败: " + text.error() };
    return memory_file_payload(path, *text, true);
}

Result<json> memory_write_file(std::string_view name, std::string const& content)
{
    auto path = TRY(resolve_memory_file(name));
    std::lock_guard lock(memory_write_mutex());
    if (auto written = write_text_atomically(path, content); !written.ok())
        return Error { "写入记忆文件失败: " + written.error() };
    return memory_file_payload(path, content, true);
}

Result<json> memory_append_daily(std::string_view date, std::string const& content)
{
    TRY(validate_daily_date(date));
    auto root = TRY(memory_root());
    auto path = root / "daily" / (std::string(date) + ".md");
    // Held from the read to the rename, so two appends cannot both start from the same old text.
    std::lock_guard lock(memory_write_mutex());
    std::string text;
    std::error_code ec;
    if (fs::exists(path, ec)) {
        auto existing = read_utf8_file(path);
        if (!existing.ok())
            return Error { "读取每日记忆失败: " + existing.error() };
        text = std::move(*existing);
        // An existing empty note also gets a newline, so adding "abc" gives "\nabc\n", while a
        // missing note gives "abc\n".
        if (text.empty() || text.back() != '\n')
            text += '\n';
    }
    text += content;
    if (text.empty() || text.back() != '\n')
        text += '\n';
    if (auto written = write_text_atomically(path, text); !written.ok())
        return Error { "写入每日记忆失败: " + written.error() };
    return memory_file_payload(path, text, true);
}

Result<json> memory_read_daily_files(std::optional<std::uint64_t> limit_arg)
{
    // Absent means 120, 0 becomes 1 and 5000 becomes 1000.
    std::uint64_t limit = std::clamp<std::uint64_t>(limit_arg.value_or(120), 1, 1000);
    auto root = TRY(memory_root());
    std::error_code ec;
    fs::directory_iterator it(root / "daily", ec);
    if (ec)
        return Error { "读取每日记忆目录失败: " + system_error(ec) };
    std::vector<std::pair<std::string, fs::path>> notes;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        auto name = utf8_sanitize(it->path().filename().string());
        if (name.size() < 3 || !name.ends_with(".md"))
            continue;
        auto date = daily_stem(name);
        if (!validate_daily_date(date).ok())
            continue;
        notes.emplace_back(date, it->path());
    }
    // Dates of this fixed shape sort as text in calendar order, so the cut below keeps the newest
    // notes. Notes past the limit are not read, so they cannot fail the call.
    std::stable_sort(notes.begin(), notes.end(), [](auto const& a, auto const& b) { return a.first > b.first; });
    if (notes.size() > limit)
        notes.resize(limit);
    json list = json::array();
    for (auto const& [date, path] : notes) {
        auto text = read_utf8_file(path);
        if (!text.ok())
            return Error { "读取每日记忆失败: " + text.error() };
        list.push_back(memory_file_payload(path, *text, true));
    }
    return list;
}

Result<std::uint64_t> memory_cleanup_daily(std::optional<std::uint64_t> retention_days)
{
    std::uint64_t days = std::clamp<std::uint64_t>(retention_days.value_or(30), 1, 3650);
    auto const now = std::chrono::system_clock::now();
    // The clamp to 3650 days keeps this product small; the default of 30 gives 720 hours.
    auto const cutoff = now - std::chrono::hours(24 * days);
    auto root = TRY(memory_root());
    std::lock_guard lock(memory_write_mutex());
    std::error_code ec;
    fs::directory_iterator it(root / "daily", ec);
    if (ec)
        return Error { "读取每日记忆目录失败: " + system_error(ec) };
    std::uint64_t removed = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return Error { "读取每日记忆失败: " + system_error(ec) };
        auto name = utf8_sanitize(it->path().filename().string());
        // Unlike the listing, this checks the suffix alone, so an old "notes.md" is removed as
        // well.
        if (name.size() < 3 || !name.ends_with(".md"))
            continue;
        // The entry's own times: a link is judged by itself, never by what it points to.
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0)
            return Error { "读取每日记忆元数据失败: " + system_error(std::error_code(errno, std::generic_category())) };
        auto const mtime = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        // A file whose time equals the cutoff stays. For a link, remove deletes the link and not
        // its target.
        if (mtime < cutoff) {
            fs::remove(it->path(), ec);
            if (ec)
                return Error { "删除过期每日记忆失败: " + system_error(ec) };
            ++removed;
        }
    }
    return removed;
}

} // namespace caldora
