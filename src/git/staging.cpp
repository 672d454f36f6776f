/*
 * Changes the index and makes commits by running git, and turns unsuccessful runs into errors that
 * carry git's output. Staging hands paths on as given, while unstaging first converts them to
 * paths relative to the repository. Unstaging resets from HEAD and falls back to removing index
 * entries when HEAD does not exist yet. A commit answers with the id read back from HEAD.
 */
#include "git/staging.hpp"

#include "git/git_runner.hpp"
#include "git/white_space.hpp"

namespace caldora {

namespace {

bool contains_any(std::string const& text, std::initializer_list<char const*> needles)
{
    for (auto const* needle : needles) {
        if (text.find(needle) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

Result<json> git_stage_impl(std::string_view repo_path, std::vector<std::string> const& paths)
{
    // Without paths "add -A" covers every change, deletions included, so an empty list stages
    // everything.
    std::vector<std::string> args { "add", "-A" };
    if (!paths.empty()) {
        args.push_back("--");
        args.insert(args.end(), paths.begin(), paths.end());
    }
    auto run = TRY(git_run_cli_output(repo_path, args));
    if (!run.success)
        return Error { "stage 失败: " + run.output };
    return json(nullptr);
}

Result<json> git_stage_all_impl(std::string_view repo_path)
{
    auto run = TRY(git_run_cli_output(repo_path, { "add", "-A" }));
    if (!run.success)
        return Error { "stage all 失败: " + run.output };
    return json(nullptr);
}

Result<json> git_unstage_impl(std::string_view repo_path, std::vector<std::string> const& paths)
{
    if (paths.empty())
        return json(nullptr);
    // All paths are converted before git runs, so one refused path leaves the whole index as it
    // was.
    std::vector<std::string> relative;
    for (auto const& path : paths)
        relative.push_back(TRY(git_to_rel_path_cli(repo_path, path)));

    std::vector<std::string> reset { "reset", "-q", "HEAD", "--" };
    reset.insert(reset.end(), relative.begin(), relative.end());
    auto run = TRY(git_run_cli_output(repo_path, reset));
    if (run.success)
        return json(nullptr);
    // Just these messages count as a missing HEAD; any other failure is reported.
    if (!contains_any(run.output,
            { "ambiguous argument 'HEAD'", "unknown revision", "Needed a single revision", "bad revision" }))
        return Error { "unstage 失败: " + run.output };

    // No commit yet: there is no HEAD to reset from, so the paths leave the index directly.
    std::vector<std::string> remove { "rm", "--cached", "-r", "--" };
    // --cached keeps the files on disk, and -r lets a folder be named.
    remove.insert(remove.end(), relative.begin(), relative.end());
    auto removed = TRY(git_run_cli_output(repo_path, remove));
    if (!removed.success)
        return Error { "unstage 失败: " + removed.output };
    return json(nullptr);
}

Result<json> git_commit_impl(std::string_view repo_path, std::string_view message,
    std::optional<std::string> const& author_name, std::optional<std::string> const& author_email)
{
    std::string const text(trim_white_space(message));
    if (text.empty())
        return Error { "提交信息不能为空" };
    std::vector<std::string> args { "commit", "-m", text };
    // The author is overridden when name and email are both present and not blank. One alone is
    // dropped and git's configured identity applies.
    if (author_name && author_email) {
        std::string const name(trim_white_space(*author_name));
        std::string const email(trim_white_space(*author_email));
        if (!name.empty() && !email.empty()) {
            args.push_back("--author");
            args.push_back(name + " <" + email + ">");
        }
    }
    auto commit = TRY(git_run_cli_output(repo_path, args));
    if (!commit.success)
        return Error { "提交失败: " + commit.output };

    // The commit already exists here, so an unsuccessful rev-parse yields the commit's output and
    // not an error.
    auto head = TRY(git_run_cli_output(repo_path, { "rev-parse", "HEAD" }));
    if (head.success)
        return json(std::string(trim_white_space(first_line(head.output))));
    return json(commit.output);
}

} // namespace caldora
