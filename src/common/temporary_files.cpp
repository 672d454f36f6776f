/*
 * Names temporary files after the running process, and finds and deletes those whose process is
 * gone. temporary_suffix writes the process id first and is_stale_temporary reads it back from
 * behind the marker, so both must keep to the same layout. remove_stale_temporaries applies that
 * test to one folder and skips entries it cannot remove.
 */
#include "common/temporary_files.hpp"

#include <atomic>
#include <cerrno>
#include <system_error>

#include <signal.h>
#include <unistd.h>

namespace caldora {

std::string temporary_suffix()
{
    static std::atomic<unsigned long> counter { 0 };
    return std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

bool is_stale_temporary(std::string_view name, std::string_view marker)
{
    auto at = name.rfind(marker);
    if (at == std::string_view::npos)
        return false;
    auto digits = name.substr(at + marker.size());
    if (auto dash = digits.find('-'); dash != std::string_view::npos)
        digits = digits.substr(0, dash);
    // Nine digits at most keep std::stol and a 32-bit pid_t in range.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    auto const pid = static_cast<pid_t>(std::stol(std::string(digits)));
    // For kill, 0 means the caller's own process group, not a single process.
    if (pid <= 0)
        return false;
    // Signal 0 only probes. EPERM would mean a live process of another user, so ESRCH alone counts
    // as gone.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

std::vector<std::string> remove_stale_temporaries(std::filesystem::path const& folder, std::string_view marker)
{
    namespace fs = std::filesystem;
    std::vector<std::string> removed;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        auto const name = it->path().filename().string();
        if (!is_stale_temporary(name, marker))
            continue;
        std::error_code type_ec;
        // is_directory follows links, so a link to a folder needs the second test to be removed as
        // a link.
        if (it->is_directory(type_ec) && !it->is_symlink(type_ec))
            continue;
        std::error_code remove_ec;
        if (fs::remove(it->path(), remove_ec))
            removed.push_back(name);
    }
    return removed;
}

} // namespace caldora
