// Shell and Python runs in the project root, bounded in time and in output.
#include "workspace/workspace_manager.hpp"

#include "common/process.hpp"
#include "common/text.hpp"
#include "workspace/workspace_error.hpp"

#include <algorithm>
#include <cstdlib>

namespace caldora {

namespace {

// Runs the child with standard input from /dev/null in its own process group; on time-out the
// group is terminated before the answer, so nothing is left running behind the command.
Result<ProcessRunResult> run_process_output(std::vector<std::string> argv, fs::path const& cwd,
    std::uint64_t timeout_seconds, std::uint64_t max_chars)
{
    // The system takes each argument up to its first NUL: the rest would silently not run.
    for (auto const& arg : argv) {
        if (arg.find('\0') != std::string::npos)
            return ws_io("nul byte found in provided data");
    }
    std::uint64_t const seconds = std::clamp<std::uint64_t>(timeout_seconds, 1, 30);
    std::uint64_t const limit = std::clamp<std::uint64_t>(max_chars, 1000, 60000);
    ProcessOptions options;
    options.argv = std::move(argv);
    options.cwd = cwd;
    options.timeout = std::chrono::seconds(seconds);
    // Enough bytes for limit + 1 characters of any width: the cut and its flag stay exact while a
    // program printing without end cannot exhaust memory.
    options.max_output_bytes = static_cast<std::size_t>((limit + 1) * 4);
    auto run = run_process(options);
    if (!run.ok())
        return ws_io(run.error());

    ProcessRunResult result;
    if (run->timed_out) {
        result.success = false;
        result.timed_out = true;
        result.stderr_text = "命令执行超时";
        return result;
    }
    auto [out, out_cut] = truncate_chars(utf8_sanitize(run->out), limit);
    auto [err, err_cut] = truncate_chars(utf8_sanitize(run->err), limit);
    result.exit_code = run->signal ? std::nullopt : run->exit_code;
    result.success = result.exit_code && *result.exit_code == 0;
    result.stdout_text = std::move(out);
    result.stderr_text = std::move(err);
    result.truncated = out_cut || err_cut || run->out_truncated || run->err_truncated;
    return result;
}

std::string user_shell()
{
    char const* shell = std::getenv("SHELL");
    if (!shell || !utf8_valid(shell))
        return "/bin/bash";
    return shell;
}

} // namespace

Result<ProcessRunResult> WorkspaceManager::run_shell(std::string const& command, std::uint64_t timeout_seconds,
    std::uint64_t max_chars) const
{
    fs::path const root = TRY(get_root());
    return run_process_output({ user_shell(), "-lc", command }, root, timeout_seconds, max_chars);
}

Result<ProcessRunResult> WorkspaceManager::run_python(std::string const& code, std::uint64_t timeout_seconds,
    std::uint64_t max_chars) const
{
    fs::path const root = TRY(get_root());
    return run_process_output({ "python3", "-c", code }, root, timeout_seconds, max_chars);
}

} // namespace caldora
