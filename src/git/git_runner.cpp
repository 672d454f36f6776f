#include "git/git_runner.hpp"

#include "common/process.hpp"
#include "common/runtime.hpp"
#include "common/text.hpp"
#include "git/white_space.hpp"

#include <chrono>

namespace caldora {

namespace {

using namespace std::chrono_literals;

std::chrono::milliseconds time_limit(GitWork work)
{
    // Generous: a slow disk or a large repository finishes well inside; a stalled network or a
    // hung hook does not hold the command forever.
    return scaled(work == GitWork::Network ? std::chrono::milliseconds(120s) : std::chrono::milliseconds(60s));
}

// A credential prompt must fail at once: with GIT_ASKPASS answering nothing, a remote that
// needs credentials is refused instead of being sent the prompt text as a password.
std::string failing_askpass()
{
    if (auto path = find_program("false"))
        return path->string();
    return "/bin/false";
}

std::vector<std::string> split_components(std::string_view path)
{
    std::vector<std::string> parts;
    for (auto& part : split(path, '/')) {
        if (part.empty() || part == ".")
            continue;
        parts.push_back(std::move(part));
    }
    return parts;
}

} // namespace

Result<GitRunOutcome> git_run_cli_output(std::string_view repo_path, std::vector<std::string> const& args, GitWork work)
{
    auto git = find_program("git");
    if (!git)
        return Error { kGitMissingMessage };

    ProcessOptions options;
    options.argv = { git->string(), "-C", std::string(repo_path), "-c", "core.quotepath=false" };
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = { { "GIT_TERMINAL_PROMPT", "0" }, { "GIT_ASKPASS", failing_askpass() } };
    auto const limit = time_limit(work);
    options.timeout = limit;

    auto run = run_process(options);
    if (!run.ok() && run.error() == kNulByteMessage)
        return Error { run.error() }; // refused before git started: nothing ran on a cut value
    if (!run.ok())
        return Error { "执行 git 失败: " + run.error() };
    if (run->timed_out) {
        auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
        return Error { "执行 git 失败: 超过 " + std::to_string(seconds) + " 秒仍未结束，已终止" };
    }

    std::string const out(trim_end_white_space(utf8_sanitize(run->out)));
    std::string const err(trim_end_white_space(utf8_sanitize(run->err)));
    GitRunOutcome outcome;
    outcome.success = run->exit_code && *run->exit_code == 0;
    if (err.empty())
        outcome.output = out;
    else if (out.empty())
        outcome.output = err;
    else
        outcome.output = out + "\n" + err;
    outcome.stdout_raw = std::move(run->out);
    return outcome;
}

Result<std::string> git_to_rel_path_cli(std::string_view repo_path, std::string_view path)
{
    std::string relative;
    if (!path.empty() && path.front() == '/') {
        auto const repo = split_components(repo_path);
        auto const parts = split_components(path);
        bool const repo_absolute = !repo_path.empty() && repo_path.front() == '/';
        if (!repo_absolute || parts.size() < repo.size()
            || !std::equal(repo.begin(), repo.end(), parts.begin()))
            return Error { "路径不在仓库目录内" };
        for (std::size_t i = repo.size(); i < parts.size(); ++i) {
            if (!relative.empty())
                relative += '/';
            relative += parts[i];
        }
    } else {
        relative = std::string(path);
    }
    for (auto const& part : split(relative, '/')) {
        if (part == "..")
            return Error { "路径不允许包含 .." };
    }
    return utf8_sanitize(relative);
}

} // namespace caldora
