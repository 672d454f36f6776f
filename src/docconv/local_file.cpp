/*
 * Reads metadata and contents of local files through POSIX calls and splits paths by text alone,
 * without touching the disk. Failed system calls become the errno text in the Result. The two path
 * helpers return views into their argument, so the caller's string must outlive them.
 */
#include "docconv/local_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace caldora {

Result<LocalFileInfo> local_file_info(std::string const& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return fail(std::strerror(errno));
    LocalFileInfo info;
    info.size = static_cast<std::uint64_t>(st.st_size);
    // A negative time would wrap in the unsigned cast, so it leaves the field empty; 12 s and
    // 345678901 ns give 12345.
    if (st.st_mtim.tv_sec >= 0)
        info.modified_ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
    return info;
}

Result<std::string> read_local_file(std::string const& path, std::optional<std::uint64_t> max_bytes)
{
    // O_NONBLOCK: opening a FIFO without a writer must not wait for one.
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return fail(std::strerror(errno));
    // Closes the descriptor on every return below, including the error paths.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { fd };
    struct stat st {};
    // Checking the open descriptor rather than the path ties the type and size to the very file
    // being read, even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0)
        return fail(std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        return fail(std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode))
        return fail("Not a regular file");
    std::uint64_t const want = max_bytes ? std::min<std::uint64_t>(*max_bytes, static_cast<std::uint64_t>(st.st_size))
                                         : static_cast<std::uint64_t>(st.st_size);
    std::string data;
    data.resize(static_cast<std::size_t>(want));
    std::size_t got = 0;
    while (got < data.size()) {
        ssize_t const n = ::read(fd, data.data() + got, data.size() - got);
        // A read interrupted by a signal is repeated from the same offset.
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(std::strerror(errno));
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    // A file that shrank after fstat ends early, and the unread tail is cut off here.
    data.resize(got);
    return data;
}

std::string_view path_file_name(std::string_view path)
{
    // Trailing slashes are dropped first, so "a/b//" gives "b"; a lone "/" is kept and ends up
    // empty.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    std::size_t const slash = path.rfind('/');
    std::string_view const name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "." || name == ".." || name == "/")
        return {};
    return name;
}

std::optional<std::string_view> file_name_extension(std::string_view name)
{
    std::size_t const dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    return name.substr(dot + 1);
}

} // namespace caldora
