// The file-system service: the page's file access within the granted scopes. Every path is checked
// against the scope of its grant; the work runs on the blocking pool.
#include "common/runtime.hpp"
#include "shell/gtk/service_args.hpp"
#include "shell/gtk/shell.hpp"
#include "shell/path_ops.hpp"
#include "common/text.hpp"

#include <gio/gio.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace caldora {

namespace fs = std::filesystem;

namespace {

// An open file the page refers to by number. The mutex is needed because each write runs as a
// separate pool task, and two of them may reach the same stream at once.
struct OpenFile final : Resource {
    std::mutex mutex;
    std::fstream stream;
};

// The reading position lives in the stream, so each call for a line continues where the previous
// one stopped.
struct LineReader final : Resource {
    std::mutex mutex;
    std::ifstream stream;
};

// Without an error code the cause is taken from errno, so such a call has to follow the failed
// stream operation directly, before another system call can change it. Functions of
// std::filesystem report through their code, which must be passed in.
std::string io_error(std::string const& what, std::string const& path, std::error_code ec = {})
{
    std::string cause = ec ? ec.message() : std::strerror(errno);
    return "failed to " + what + " " + path + ": " + cause;
}

// The absolute path of a call: "path" (or another key), resolved against options.baseDir.
Result<std::string> call_path(json const& args, char const* key, GrantCheck const& check)
{
    auto raw = TRY(require_string(args, key));
    if (raw.starts_with("file://"))
        raw = raw.substr(7);
    std::string path = raw;
    if (auto base = optional_string(call_options(args), "baseDir"))
        path = path_join({ TRY(base_directory(*base)), raw });
    // A relative path is accepted only together with baseDir. On its own it would depend on the
    // working directory of the process, which the page knows nothing about.
    if (!path.starts_with('/'))
        return Error { "path must be absolute: " + raw };
    // Normalizing has to come before the scope check, and the checked string is the one returned.
    // Callers must open this result and not the raw argument, or the check would apply to another
    // path than the one used.
    path = path_normalize(path);
    if (!GrantTable::path_allowed(check, path))
        return Error { "forbidden path: " + path };
    return path;
}

Result<std::string> read_all(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Error { io_error("open file at path:", path) };
    std::ostringstream out;
    // The whole file is gathered in memory, byte for byte; binary mode keeps line endings as they
    // are.
    out << in.rdbuf();
    if (in.bad())
        return Error { io_error("read file at path:", path) };
    return out.str();
}

// The common end of write_file and write_text_file. With no options it creates or replaces the
// file. createNew refuses an existing file, create set to false refuses a missing one, and append
// adds to the end in place instead of going through the temporary file.
Result<json> write_all(std::string const& path, std::string const& data, json const& options)
{
    bool const append = options.value("append", false);
    bool const create = options.value("create", true);
    bool const create_new = options.value("createNew", false);
    std::error_code ec;
    bool const exists = fs::exists(path, ec);
    if (create_new && exists)
        return Error { "failed to create file at path: " + path + ": File exists" };
    if (!create && !exists)
        return Error { "failed to open file at path: " + path + ": No such file or directory" };
    // Whole-file writes go through a temporary file and a rename, so a failed write never leaves
    // a half-written document behind. A symbolic link keeps pointing at the file it names; a
    // folder where no temporary file can be made is written in place.
    if (!append) {
        std::string target = path;
        if (fs::is_symlink(path, ec)) {
            auto resolved = fs::weakly_canonical(path, ec);
            if (!ec)
                target = resolved.string();
        }
        // The temporary file lies in the same folder as its target, because a rename can replace a
        // file in one step only within one file system.
        std::string const temp = target + ".caldora-tmp";
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            std::ofstream direct(target, std::ios::binary | std::ios::trunc);
            if (!direct)
                return Error { io_error("open file at path:", path) };
            direct.write(data.data(), static_cast<std::streamsize>(data.size()));
            if (!direct)
                return Error { io_error("write file at path:", path) };
            return json(nullptr);
        }
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        // Buffered data is written out here, so that a full disk shows up in the check below and
        // not after the old document has been replaced.
        out.flush();
        if (!out) {
            out.close();
            fs::remove(temp, ec);
            return Error { io_error("write file at path:", path) };
        }
        out.close();
        // The new file was made with default permissions. Those of the file it replaces are copied
        // before the rename, so an executable script stays executable and a private file stays
        // private. If they cannot be set, the write goes on.
        if (fs::exists(target, ec)) {
            auto perms = fs::status(target, ec).permissions();
            if (!ec)
                fs::permissions(temp, perms, ec);
        }
        fs::rename(temp, target, ec);
        if (ec) {
            // A second code for the clean-up: reusing ec would overwrite the reason the rename
            // failed, which the message still needs.
            std::error_code ignore;
            fs::remove(temp, ignore);
            return Error { io_error("write file at path:", path, ec) };
        }
        return json(nullptr);
    }
    // In append mode each write goes to the end of the file, and a missing file is created; the
    // case where that is not wanted was turned away above.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out)
        return Error { io_error("open file at path:", path) };
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out)
        return Error { io_error("write file at path:", path) };
    return json(nullptr);
}

// Registers a file command: the grant's scope is checked, then fn runs on the blocking pool.
void fs_command(Shell& shell, std::string const& key, std::function<Result<json>(json const&, GrantCheck const&)> fn)
{
    shell.add_service(key, [&shell, key, fn](ServiceCall& call) {
        // The grant is looked up before the task is queued, on the calling thread, so the pool
        // task works only with its own copy and does not touch the shell. The arguments are moved
        // out of the call, which must not be read after this.
        GrantCheck check = shell.context().grants.check(key, call.label, true);
        Runtime::instance().spawn_blocking([fn, check = std::move(check), args = std::move(call.args), reply = call.reply] {
            try {
                reply(fn(args, check));
            } catch (std::exception const& e) {
                // Options of the wrong type make the JSON library throw, for example "recursive":
                // "yes". Caught here, this becomes an error reply; uncaught, the page would never
                // get an answer.
                reply(Error { e.what() });
            }
        });
    });
}

} // namespace

void register_fs_service(Shell& shell)
{
    fs_command(shell, "plugin:fs|exists", [](json const& a, GrantCheck const& c) -> Result<json> {
        auto path = TRY(call_path(a, "path", c));
        std::error_code ec;
        // Looks at the entry itself without following a link, so a symbolic link whose target is
        // gone still exists. An entry that cannot be examined counts as absent.
        return json(fs::exists(fs::symlink_status(path, ec)));
    });
    fs_command(shell, "plugin:fs|read_file", [](json const& a, GrantCheck const& c) -> Result<json> {
        return bytes_json(TRY(read_all(TRY(call_path(a, "path", c)))));
    });
    fs_command(shell, "plugin:fs|read_text_file", [](json const& a, GrantCheck const& c) -> Result<json> {
        // A JSON string has to be valid UTF-8, so the bytes pass through utf8_sanitize first. A
        // page that needs the exact bytes uses read_file.
        return json(utf8_sanitize(TRY(read_all(TRY(call_path(a, "path", c))))));
    });
    fs_command(shell, "plugin:fs|write_file", [](json const& a, GrantCheck const& c) -> Result<json> {
        auto path = TRY(call_path(a, "path", c));
        auto data = TRY(json_bytes(a.contains("data") ? a["data"] : json(), "data"));
        return write_all(path, data, call_options(a));
    });
    fs_command(shell, "plugin:fs|write_text_file", [](json const& a, GrantCheck const& c) -> Result<json> {
        auto path = TRY(call_path(a, "path", c));
        if (!a.contains("data") || !(a["data"].is_string() || a["data"].is_array()))
            return Error { "missing required key data" };
        // Text may come as a string or as a list of bytes; both end up as the same raw bytes
        // before writing.
        std::string data = a["data"].is_string() ? a["data"].get<std::string>() : TRY(json_bytes(a["data"], "data"));
        return write_all(path, data, call_options(a));
    });
    fs_command(shell, "plugin:fs|read_dir", [](json const& a, GrantCheck const& c) -> Result<json> {
        auto path = TRY(call_path(a, "path", c));
        std::error_code ec;
        json out = json::array();
        // The error code is tested in the loop condition because a failed step also moves the
        // iterator to the end. Without the test after the loop, a listing cut short would look
        // complete.
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code ignore;
            // This looks at the link itself, while the directory and file tests follow it. A link
            // to a folder therefore has both isDirectory and isSymlink true, and a broken link has
            // only isSymlink. Errors on one entry do not stop the listing.
            bool const link = it->is_symlink(ignore);
            out.push_back({ { "name", it->path().filename().string() }, { "isDirectory", it->is_directory(ignore) },
                { "isFile", it->is_regular_file(ignore) }, { "isSymlink", link } });
        }
        if (ec)
            return Error { io_error("read directory at path:", path, ec) };
        return out;
    });
    fs_command(shell, "plugin:fs|mkdir", [](json const& a, GrantCheck const& c) -> Result<json> {
        auto path = TRY(call_path(a, "path", c));
        std::error_code ec;
        bool const recursive = call_options(a).value("recursive", false);
        // With recursive, missing parents are created and a folder that already exists is a
        // success. Without it, create_directory returns false and sets no error for an existing
        // folder, so that case gets its own message.
        if (recursive)
            fs::create_directories(path, ec);
        else if (!fs::create_directory(path, ec) && !ec)
            return Error { "failed to create directory at path: " + path + ": File exists" };
        if (ec)
            return Error { io_error("create directory at path:", path, ec) };
        return json(nullptr);
    });
    fs_command(shell, "plugin:fs|remove", [](json const& a, GrantCheck const& c) -> Result<json> {
        auto path = TRY(call_path(a, "path", c));
        std::error_code ec;
        bool const recursive = call_options(a).value("recursive", false);
        if (path == "/")
            return Error { "refusing to remove /" };
        // The recursive form treats a missing path as success, since nothing is left to remove.
        // The plain form reports it, and it fails on a folder that is not empty. Neither follows a
        // symbolic link: the link goes and its target stays.
        if (recursive)
            fs::remove_all(path, ec);
        else if (!fs::remove(path, ec) && !ec)
            return Error { "failed to remove path: " + path + ": No such file or directory" };
        if (ec)
            return Error { io_error("remove path:", path, ec) };
        return json(nullptr);
    });
    // The desktop's trash (the freedesktop trash through GIO): the writer can take the file back.
    // Where there is none (another file system without a trash folder, a missing mount), the
    // failure says so and nothing is removed; the page then asks about removing for good.
    fs_command(shell, "plugin:fs|trash", [](json const& a, GrantCheck const& c) -> Result<json> {
        auto path = TRY(call_path(a, "path", c));
        if (path == "/")
            return Error { "refusing to move / to the trash" };
        GFile* file = g_file_new_for_path(path.c_str());
        GError* error = nullptr;
        gboolean const moved = g_file_trash(file, nullptr, &error);
        g_object_unref(file);
        if (moved)
            return json(nullptr);
        std::string message = "failed to move path to the trash: " + path + ": " + (error ? error->message : "unknown error");
        // The kind of error has to be read before the error is freed. A missing file then gets the
        // same ending as in remove, whatever the language of GIO's own message.
        bool const missing = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND);
        if (error)
            g_error_free(error);
        if (missing)
            message = "failed to move path to the trash: " + path + ": No such file or directory";
        return Error { message };
    });
    fs_command(shell, "plugin:fs|rename", [](json const& a, GrantCheck const& c) -> Result<json> {
        // Both ends must lie within the scope, or a rename could carry a file into or out of it.
        // An existing file at the new path is replaced, and a move to another file system fails.
        auto from = TRY(call_path(a, "oldPath", c));
        auto to = TRY(call_path(a, "newPath", c));
        std::error_code ec;
        fs::rename(from, to, ec);
        if (ec)
            return Error { io_error("rename path:", from, ec) };
        return json(nullptr);
    });

    // Open files, written through their resource id and closed with resources|close.
    shell.add_service("plugin:fs|open", [&shell](ServiceCall& call) {
        auto check = shell.context().grants.check("plugin:fs|open", call.label, true);
        auto path = call_path(call.args, "path", check);
        if (!path.ok())
            return call.reply(Error { path.error() });
        json const& o = call_options(call.args);
        auto file = std::make_shared<OpenFile>();
        std::ios::openmode mode = std::ios::binary;
        // Reading is the default only if neither write nor append is asked for: no options at all
        // give a readable file, {"append": true} gives one that is only written. An explicit
        // "read" overrides this either way.
        if (o.value("read", !o.value("write", false) && !o.value("append", false)))
            mode |= std::ios::in;
        if (o.value("write", false) || o.value("create", false) || o.value("truncate", false))
            mode |= std::ios::out;
        if (o.value("append", false))
            mode |= std::ios::app | std::ios::out;
        if (o.value("truncate", false))
            mode |= std::ios::trunc;
        std::error_code ec;
        // A stream opened for both reading and writing fails on a missing file, so the file is
        // created empty first. The second branch is reached with createNew only when the file
        // already exists.
        if ((o.value("create", false) || o.value("createNew", false)) && !fs::exists(*path, ec)) {
            std::ofstream touch(*path, std::ios::binary);
        } else if (o.value("createNew", false)) {
            return call.reply(Error { "failed to create file at path: " + *path + ": File exists" });
        }
        file->stream.open(*path, mode);
        if (!file->stream)
            return call.reply(Error { io_error("open file at path:", *path) });
        call.reply(json(shell.add_resource(file)));
    });
    shell.add_service("plugin:fs|write", [&shell](ServiceCall& call) {
        if (!call.args.contains("rid") || !call.args["rid"].is_number_unsigned())
            return call.reply(Error { "missing required key rid" });
        auto file = shell.resource<OpenFile>(call.args["rid"].get<std::uint32_t>());
        if (!file)
            return call.reply(Error { "no open file with this resource id" });
        auto data = json_bytes(call.args.contains("data") ? call.args["data"] : json(), "data");
        if (!data.ok())
            return call.reply(Error { data.error() });
        // The task holds a shared pointer, so the stream stays open until the write is done even
        // if the page closes the resource meanwhile.
        Runtime::instance().spawn_blocking([file, data = *data, reply = call.reply] {
            std::lock_guard lock(file->mutex);
            file->stream.write(data.data(), static_cast<std::streamsize>(data.size()));
            // Flushing makes a failure belong to the write that caused it, since the answer goes
            // out right after. A stream that has failed stays failed, so later writes to the same
            // id report an error too.
            file->stream.flush();
            if (!file->stream)
                return reply(Error { "failed to write to the file" });
            reply(json(data.size()));
        });
    });

    // Line by line reading: read_text_file_lines gives a resource id, each _next call one line
    // (null at the end, when the reader is released).
    shell.add_service("plugin:fs|read_text_file_lines", [&shell](ServiceCall& call) {
        auto check = shell.context().grants.check("plugin:fs|read_text_file_lines", call.label, true);
        auto path = call_path(call.args, "path", check);
        if (!path.ok())
            return call.reply(Error { path.error() });
        auto reader = std::make_shared<LineReader>();
        reader->stream.open(*path, std::ios::binary);
        if (!reader->stream)
            return call.reply(Error { io_error("open file at path:", *path) });
        call.reply(json(shell.add_resource(reader)));
    });
    shell.add_service("plugin:fs|read_text_file_lines_next", [&shell](ServiceCall& call) {
        if (!call.args.contains("rid") || !call.args["rid"].is_number_unsigned())
            return call.reply(Error { "missing required key rid" });
        std::uint32_t const rid = call.args["rid"].get<std::uint32_t>();
        auto reader = shell.resource<LineReader>(rid);
        if (!reader)
            return call.reply(Error { "no open line reader with this resource id" });
        std::string line;
        bool got = false;
        {
            // The lock covers only the reading and is released before the resource is closed
            // below.
            std::lock_guard lock(reader->mutex);
            got = static_cast<bool>(std::getline(reader->stream, line));
        }
        // The end is null, while an empty line is an empty string, so the page can tell them
        // apart. "a\r\nb" gives "a", then "b" although no line break follows it, then null. After
        // that the id is no longer valid.
        if (!got) {
            shell.close_resource(rid);
            return call.reply(json(nullptr));
        }
        // The line feed is removed by getline, but the file is read in binary mode, so the
        // carriage return of a Windows line ending is still there.
        if (line.ends_with('\r'))
            line.pop_back();
        call.reply(json(utf8_sanitize(line)));
    });

    // These two name scopes of the service, not operations.
    for (char const* key : { "plugin:fs|scope-app-index", "plugin:fs|scope-app-recursive" })
        shell.add_service(key, [key](ServiceCall& call) {
            call.reply(Error { std::string(key) + " is a scope of the file-system service, not a command" });
        });
}

} // namespace caldora
