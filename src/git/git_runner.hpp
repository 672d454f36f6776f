#pragma once
// The one way the application starts `git`: argv only, never a shell; no prompts; a time limit
// after which the process group is killed. Plus the repository-relative path maker.

#include "common/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace caldora {

// What a finished `git` run gave. A non-zero exit is not a failure of the runner: each caller
// applies its own rule to `success`.
struct GitRunOutcome {
    bool success = false;   // exited normally with code 0
    std::string output;     // stdout, stderr, or "stdout\nstderr"; each without trailing white space
    std::string stdout_raw; // standard output exactly as printed (for NUL-separated formats)
};

// Local work (status, staging, commits) versus work that talks to a remote (push, pull), which
// gets longer before it is given up.
enum class GitWork { Local, Network };

inline constexpr char const* kGitMissingMessage
    = "未检测到系统 git：请通过系统的软件包管理器安装 git（例如 `sudo apt install git`）后重试";

// Runs `git -C <repo> -c core.quotepath=false <args...>`. Fails with kGitMissingMessage when
// git is not installed, kNulByteMessage when the path or an argument holds a NUL, or
// "执行 git 失败: {}" when it cannot be started or runs out of time.
Result<GitRunOutcome> git_run_cli_output(std::string_view repo_path, std::vector<std::string> const& args,
    GitWork work = GitWork::Local);

// The path relative to the repository: an absolute path must lie inside repo_path (whole
// components compared, lexically); a relative one is used unchanged. No ".." component.
Result<std::string> git_to_rel_path_cli(std::string_view repo_path, std::string_view path);

} // namespace caldora
