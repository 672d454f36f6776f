/*
 * Does the workspace's file work directly on POSIX descriptors, so that the open flags, short
 * writes and errors of close stay under control. Replacing and creating share one routine that
 * fills a synced temporary file beside the target and then lets a callback move it into place; the
 * callback decides whether an existing name is replaced or refused. Two checks resolve links and
 * compare the result with the project root before a caller writes. A sweep under the root removes
 * temporary files that interrupted saves left behind.
 */
#include "workspace/file_io.hpp"

#include "workspace/safe_paths.hpp"
#include "workspace/workspace_error.hpp"
#include "common/temporary_files.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace caldora::inline ws {

namespace {

// Owns one descriptor and closes it on every return path. Copying is deleted because two owners
// would close the same number twice, and by then it could belong to another file.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) { }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(Fd const&) = delete;
    Fd& operator=(Fd const&) = delete;
    int get() const { return m_fd; }
    // Gives up ownership and leaves -1, so the destructor does nothing. Used where the result of
    // close itself has to be checked.
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// write may accept fewer bytes than asked, so the accepted part is dropped and the rest tried
// again: of 10 bytes with 4 accepted, 6 remain. An interrupted call accepted nothing and is simply
// repeated.
Result<void> write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ws_io_errno(errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

} // namespace

// An error counts as false, so a path that cannot be examined looks missing. A dangling link also
// gives false, because its target is what is looked up.
bool exists_following(fs::path const& path)
{
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
}

bool is_directory_following(fs::path const& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec) && !ec;
}

// symlink_status looks at the name itself, so a dangling link is still recognised.
bool is_symlink_itself(fs::path const& path)
{
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec)) && !ec;
}

Result<std::string> read_whole_file(fs::path const& path, ReadOptions options)
{
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before its type could
    // be checked.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    if (options.no_follow)
        flags |= O_NOFOLLOW;
    Fd fd(::open(path.c_str(), flags));
    if (fd.get() < 0)
        return ws_io_errno(errno);
    // The type is asked of the open descriptor, not the path, so the answer holds for the very
    // file read below even if the name is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return ws_io_errno(errno);
    // Opening a folder for reading succeeds, so the error has to be produced here.
    if (S_ISDIR(st.st_mode))
        return ws_io_errno(EISDIR);
    if (options.regular_only && !S_ISREG(st.st_mode))
        return ws_io("目标路径不是普通文件");
    // Back to blocking reads for everything that may be read.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    std::string data;
    // The size is just a hint for the allocation. The loop reads to the end, so a file that grows,
    // or one that reports size 0 but has content, is still read whole.
    if (S_ISREG(st.st_mode) && st.st_size > 0)
        data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ws_io_errno(errno);
        }
        if (n == 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
}

namespace {

// Writes the data to a new synced temporary file ".NAME.tmp-<pid>-<n>" beside the target and
// hands it to place(temp); the temporary file never outlives a failure.
template<class Place>
Result<bool> write_then_place(fs::path const& path, std::string_view data, Place&& place)
{
    // The temporary file must be in the target's folder because rename and link do not work across
    // file systems.
    fs::path const folder = path.parent_path();
    std::string const base = path.filename().native();
    // Stays empty when the target is missing or is not a regular file; the new file then keeps
    // 0666 less the umask.
    std::optional<mode_t> keep_mode;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        keep_mode = st.st_mode & 07777;

    fs::path temp;
    int raw = -1;
    // O_EXCL makes a taken name fail with EEXIST, and another suffix is tried, up to 16 times.
    // Other errors end the attempt at once.
    for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
        temp = folder / ("." + base + ".tmp-" + temporary_suffix());
        raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (raw < 0 && errno != EEXIST)
            return ws_io_errno(errno);
    }
    if (raw < 0)
        return ws_io_errno(EEXIST);
    Fd fd(raw);
    auto fail = [&](int err) -> Result<bool> {
        ::unlink(temp.c_str());
        return ws_io_errno(err);
    };
    if (auto written = write_all(fd.get(), data); !written.ok()) {
        ::unlink(temp.c_str());
        return Error { written.error() };
    }
    // The mode given to open is reduced by the umask, so the old bits, such as 0664, are set
    // explicitly afterwards.
    if (keep_mode && ::fchmod(fd.get(), *keep_mode) != 0)
        return fail(errno);
    // The data must reach the disk before the name changes; otherwise a crash could leave the
    // target's name on a file with missing content.
    if (::fsync(fd.get()) != 0)
        return fail(errno);
    // close can report a late write error, so it is checked before the target is touched. After
    // release the destructor does not close again.
    if (::close(fd.release()) != 0)
        return fail(errno);
    // place returns 0 or an errno value. EEXIST becomes false instead of an error, which is how
    // create_file_atomic reports a taken name.
    int const err = place(temp);
    ::unlink(temp.c_str()); // already gone after a rename; the extra name after a link
    if (err == EEXIST)
        return false;
    if (err != 0)
        return ws_io_errno(err);
    return true;
}

} // namespace

// A plain rename replaces an existing file in one step, so readers see either the old text or the
// new one.
Result<void> write_file_atomic(fs::path const& path, std::string_view data)
{
    TRY(write_then_place(path, data, [&](fs::path const& temp) { return ::rename(temp.c_str(), path.c_str()) == 0 ? 0 : errno; }));
    return {};
}

Result<bool> create_file_atomic(fs::path const& path, std::string_view data)
{
    return write_then_place(path, data, [&](fs::path const& temp) {
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        // Just these two codes mean that the flag or the call is not supported. Others, EEXIST
        // among them, are final answers.
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
        // File systems without the flag still refuse to link over an existing name.
        return ::link(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
    });
}

Result<void> write_new_file(fs::path const& path, std::string_view data, mode_t mode)
{
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0)
        return ws_io_errno(errno);
    // O_EXCL guarantees that this call created the file, so removing it after a failure cannot
    // destroy an older one.
    if (auto written = write_all(fd.get(), data); !written.ok()) {
        ::unlink(path.c_str());
        return written;
    }
    if (::close(fd.release()) != 0) {
        int err = errno;
        ::unlink(path.c_str());
        return ws_io_errno(err);
    }
    return {};
}

Result<fs::path> checked_write_target(fs::path const& root, fs::path const& target, std::string_view display)
{
    // A target that is no link comes back unchanged, also when it does not exist yet. Links in its
    // parent folders are not examined here.
    if (!is_symlink_itself(target))
        return target;
    std::error_code ec;
    // canonical needs an existing target, so a dangling link fails here and is refused like one
    // that leads out of the root.
    fs::path real = fs::canonical(target, ec);
    if (ec || !path_inside(real, root))
        return ws_out_of_root(display);
    return real;
}

Result<fs::path> ensure_folder_inside(fs::path const& root, fs::path const& folder, std::string_view display)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return ws_io(ec);
    // Links can be resolved only once the folder exists, so creation comes first. The caller gets
    // back the path as given, not the resolved one.
    fs::path real = fs::canonical(folder, ec);
    if (ec)
        return ws_io(ec);
    if (!path_inside(real, root))
        return ws_out_of_root(display);
    return folder;
}

} // namespace caldora::ws

namespace caldora::inline ws {

Result<std::uint64_t> copy_file_to_new(fs::path const& source, fs::path const& target)
{
    auto system_text = [](int err) { return Error { std::error_code(err, std::generic_category()).message() }; };
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return system_text(errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        return system_text(errno);
    // Created with 0600 so that other users cannot read a partial copy; the source's bits follow
    // once the content is complete.
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0)
        return system_text(errno);
    auto fail = [&](int err) -> Result<std::uint64_t> {
        ::unlink(target.c_str());
        return system_text(err);
    };
    std::uint64_t copied = 0;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        if (n == 0)
            break;
        std::string_view chunk(buf, static_cast<std::size_t>(n));
        while (!chunk.empty()) {
            ssize_t w = ::write(out.get(), chunk.data(), chunk.size());
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return fail(errno);
            }
            chunk.remove_prefix(static_cast<std::size_t>(w));
        }
        copied += static_cast<std::uint64_t>(n);
    }
    // The mask 0777 leaves out the setuid, setgid and sticky bits.
    if (::fchmod(out.get(), st.st_mode & 0777) != 0)
        return fail(errno);
    if (::close(out.release()) != 0)
        return fail(errno);
    return copied;
}

} // namespace caldora::ws

namespace caldora::inline ws {

namespace {

bool is_stale_save_temporary(std::string_view name)
{
    if (!name.starts_with('.'))
        return false;
    if (is_stale_temporary(name, ".tmp-"))
        return true;
    // Earlier builds named them ".NAME.tmp-" + 12 hex digits, with no owner to ask; none of those
    // writers can still be running.
    auto at = name.rfind(".tmp-");
    // Position 0 would mean that no file name stands before the marker. For
    // ".a.txt.tmp-0123456789ab" the marker is at 6 and the 12 characters after it are hex digits,
    // so the name matches.
    if (at == std::string_view::npos || at == 0)
        return false;
    auto const suffix = name.substr(at + 5);
    return suffix.size() == 12 && suffix.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

} // namespace

std::size_t remove_stale_save_temporaries(fs::path const& root)
{
    // Bounded, so opening a huge folder stays quick; tool folders that saves never write into
    // are skipped.
    std::size_t budget = 200000, removed = 0;
    // Used as a stack of folders still to visit. The budget is shared by the whole walk and falls
    // by one per entry, so folders left on the stack when it runs out are not visited.
    std::vector<fs::path> folders { root };
    while (!folders.empty() && budget > 0) {
        fs::path const folder = std::move(folders.back());
        folders.pop_back();
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator() && budget > 0; it.increment(ec), --budget) {
            std::string const name = it->path().filename().native();
            std::error_code type_ec;
            // The link's own type is taken, so a link to a folder is neither entered nor removed.
            // An entry whose type cannot be read is passed over.
            auto const type = it->symlink_status(type_ec).type();
            if (type_ec)
                continue;
            if (type == fs::file_type::directory) {
                if (name != ".git" && name != "node_modules")
                    folders.push_back(it->path());
            } else if (type == fs::file_type::regular && is_stale_save_temporary(name)) {
                std::error_code remove_ec;
                removed += fs::remove(it->path(), remove_ec) ? 1 : 0;
            }
        }
    }
    return removed;
}

} // namespace caldora::ws
