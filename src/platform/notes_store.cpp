#include "platform/notes_store.hpp"

#include "common/clock.hpp"
#include "common/text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <sstream>

namespace caldora {

namespace fs = std::filesystem;

namespace {

// A note file: the first line "# title", a blank line, then the body.
std::pair<std::string, std::string> read_note(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    auto text = ss.str();
    auto nl = text.find('\n');
    std::string first = text.substr(0, nl);
    std::string title = first.starts_with("# ") ? first.substr(2) : first;
    std::string body = nl == std::string::npos ? "" : text.substr(nl + 1);
    if (body.starts_with("\n"))
        body.erase(0, 1);
    return { title, body };
}

// Lower-cases ASCII and, through the C library, what it knows of other scripts.
std::string fold(std::string_view text) { return to_lower_ascii(text); }

} // namespace

Result<json> NotesStore::create(std::string const& title_in, std::string const& body_in)
{
    auto const title = trim(title_in);
    if (title.empty())
        return Error { "备忘录标题不能为空" };
    auto const body = trim(body_in);
    std::error_code ec;
    fs::create_directories(m_folder, ec);
    if (ec)
        return Error { "调用系统备忘录失败: " + ec.message() };
    static std::atomic<int> counter { 0 };
    std::string id;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        id = "note-" + std::to_string(system_clock().now_ms()) + "-" + std::to_string(counter++);
        fd = ::open((m_folder / (id + ".md")).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0)
        return Error { "系统备忘录操作失败" };
    std::string const text = "# " + title + "\n\n" + body + (body.empty() ? "" : "\n");
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!ok)
        return Error { "系统备忘录操作失败" };
    return json { { "id", id }, { "title", title } };
}

Result<json> NotesStore::search(std::string const& query_in, std::optional<std::uint64_t> limit_in)
{
    auto const limit = std::clamp<std::uint64_t>(limit_in.value_or(10), 1, 30);
    auto const query = fold(trim(query_in));
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::directory_iterator(m_folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().extension() == ".md")
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    json results = json::array();
    for (auto const& f : files) {
        if (results.size() >= limit)
            break;
        auto [title, body] = read_note(f);
        if (query.empty() || fold(title).find(query) != std::string::npos || fold(body).find(query) != std::string::npos)
            results.push_back(json { { "id", f.stem().string() }, { "title", trim(title) } });
    }
    return results;
}

} // namespace caldora
