/*
 * Runs the git commands that set a repository up and link it with a remote, and turns each run
 * into a JSON value or an error. Failures come in two layers: TRY hands on an error from the
 * runner itself, while a run that git ended unsuccessfully becomes an error with a Chinese prefix
 * and git's own output. Branch names are trimmed and refused when empty before git starts. Setting
 * a remote's URL first asks the lookup whether the remote exists.
 */
#include "git/repository_setup.hpp"

#include "git/git_runner.hpp"
#include "git/white_space.hpp"

namespace caldora {

Result<json> git_init_impl(std::string_view repo_path)
{
    auto run = TRY(git_run_cli_output(repo_path, { "init" }));
    if (!run.success)
        return Error { "初始化仓库失败: " + run.output };
    return json(nullptr);
}

Result<json> git_remote_get_url_impl(std::string_view repo_path, std::string_view name)
{
    auto run = TRY(git_run_cli_output(repo_path, { "remote", "get-url", "--", std::string(name) }));
    if (run.success) {
        // An empty URL is answered as null like a missing remote, so git_remote_set_url_impl then
        // chooses "add".
        std::string const url(trim_white_space(first_line(run.output)));
        if (url.empty())
            return json(nullptr);
        return json(url);
    }
    // git in English or in Chinese: the remote does not exist, which is no failure.
    if (run.output.find("No such remote") != std::string::npos || run.output.find("没有此远程") != std::string::npos)
        return json(nullptr);
    return Error { "读取远程地址失败: " + run.output };
}

Result<json> git_remote_set_url_impl(std::string_view repo_path, std::string_view name, std::string_view url)
{
    auto const existing = TRY(git_remote_get_url_impl(repo_path, name));
    // Null from the lookup selects "remote add", a URL selects "remote set-url". A lookup that
    // failed for another reason, such as a folder without a repository, has already returned
    // through TRY, so nothing is changed.
    char const* verb = existing.is_null() ? "add" : "set-url";
    auto run = TRY(git_run_cli_output(repo_path, { "remote", verb, "--", std::string(name), std::string(url) }));
    if (!run.success)
        return Error { "配置远程失败: " + run.output };
    return json(nullptr);
}

Result<json> git_branch_rename_current_impl(std::string_view repo_path, std::string_view new_name)
{
    std::string const name(trim_white_space(new_name));
    if (name.empty())
        return Error { "分支名不能为空" };
    // With a single name git renames the current branch, and -M replaces an existing branch of
    // that name.
    auto run = TRY(git_run_cli_output(repo_path, { "branch", "-M", "--", name }));
    if (!run.success)
        return Error { "重命名分支失败: " + run.output };
    return json(run.output);
}

Result<json> git_branch_create_impl(std::string_view repo_path, std::string_view name)
{
    std::string const branch(trim_white_space(name));
    if (branch.empty())
        return Error { "分支名不能为空" };
    // The name is the value of "-c", so git never reads it as an option; uncommitted changes come along.
    auto run = TRY(git_run_cli_output(repo_path, { "switch", "-c", branch }));
    if (!run.success)
        return Error { "创建分支失败: " + run.output };
    return json(run.output);
}

Result<json> git_push_impl(std::string_view repo_path, std::string_view remote, std::string_view branch, bool set_upstream)
{
    std::string const name(trim_white_space(branch));
    if (name.empty())
        return Error { "推送分支不能为空" };
    std::vector<std::string> args { "push" };
    if (set_upstream)
        args.push_back("-u");
    // The marker has to follow "-u", because git reads no options after it.
    args.insert(args.end(), { "--", std::string(remote), name });
    auto run = TRY(git_run_cli_output(repo_path, args, GitWork::Network));
    if (!run.success) {
        // Both fragments must appear before the advice about a missing branch or commit is added.
        if (run.output.find("src refspec") != std::string::npos && run.output.find("does not match any") != std::string::npos)
            return Error { "推送失败: " + run.output
                + "。通常是本地没有该分支/还没有任何提交。请确认当前分支名（常见是 master）或先创建/改名为 main。" };
        return Error { "推送失败: " + run.output };
    }
    return json(run.output);
}

Result<json> git_pull_impl(std::string_view repo_path, std::string_view remote, std::string_view branch, bool rebase)
{
    std::string const name(trim_white_space(branch));
    if (name.empty())
        return Error { "拉取分支不能为空" };
    std::vector<std::string> args { "pull" };
    // Without this flag git's own pull configuration decides between merging and rebasing.
    if (rebase)
        args.push_back("--rebase");
    args.insert(args.end(), { "--", std::string(remote), name });
    auto run = TRY(git_run_cli_output(repo_path, args, GitWork::Network));
    if (!run.success)
        return Error { "拉取失败: " + run.output };
    return json(run.output);
}

} // namespace caldora
