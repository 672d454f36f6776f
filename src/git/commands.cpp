// The git rows of the command table: argument defaults and caps, then the plain functions.
#include "git/commands.hpp"

#include "common/task_guard.hpp"
#include "common/unsigned_arg.hpp"
#include "git/repository_queries.hpp"
#include "git/repository_setup.hpp"
#include "git/staging.hpp"

#include <algorithm>

namespace caldora {

// Ties each command name to a handler that reads its arguments by key and calls the matching _impl
// function. The reads sit inside the callable given to run_guarded, so they run under the same
// guard as the git work. Those callables capture a by reference and must not run after the
// handler's arguments are gone. Values read with a.string get no default here; the opt_ reads and
// unsigned_arg are where absence is handled.
void register_git_commands(CommandRegistry& registry)
{
    registry.bind("git_status", [](CommandArgs const& a) {
        return run_guarded([&] { return git_status_impl(a.string("repoPath")); });
    });
    registry.bind("git_head_info", [](CommandArgs const& a) {
        return run_guarded([&] { return git_head_info_impl(a.string("repoPath")); });
    });
    registry.bind("git_log", [](CommandArgs const& a) {
        return run_guarded([&] {
            // The default applies first, then the cap: no limit gives 50, 1000 becomes 200, and 0
            // stays 0. The explicit template type lets min compare the argument with a plain int
            // literal.
            std::uint64_t const limit = std::min<std::uint64_t>(unsigned_arg(a, "limit").value_or(50), 200);
            return git_log_impl(a.string("repoPath"), limit);
        });
    });
    registry.bind("git_diff_cached", [](CommandArgs const& a) {
        return run_guarded([&] {
            // Same pattern: 8000 characters when absent, and a request for 100000 is cut to 40000.
            std::uint64_t const max_chars = std::min<std::uint64_t>(unsigned_arg(a, "maxChars").value_or(8000), 40000);
            return git_diff_cached_impl(a.string("repoPath"), max_chars);
        });
    });

    registry.bind("git_stage", [](CommandArgs const& a) {
        return run_guarded([&] { return git_stage_impl(a.string("repoPath"), a.strings("paths")); });
    });
    registry.bind("git_stage_all", [](CommandArgs const& a) {
        return run_guarded([&] { return git_stage_all_impl(a.string("repoPath")); });
    });
    registry.bind("git_unstage", [](CommandArgs const& a) {
        return run_guarded([&] { return git_unstage_impl(a.string("repoPath"), a.strings("paths")); });
    });
    registry.bind("git_commit", [](CommandArgs const& a) {
        return run_guarded([&] {
            // The author fields are passed on as optionals, without a default, so git_commit_impl
            // can tell a missing author from a given one.
            return git_commit_impl(a.string("repoPath"), a.string("message"), a.opt_string("authorName"),
                a.opt_string("authorEmail"));
        });
    });

    registry.bind("git_init", [](CommandArgs const& a) {
        return run_guarded([&] { return git_init_impl(a.string("repoPath")); });
    });
    registry.bind("git_remote_get_url", [](CommandArgs const& a) {
        return run_guarded([&] {
            // A missing name means "origin"; the set command below and the remote of push and pull
            // use the same default.
            return git_remote_get_url_impl(a.string("repoPath"), a.opt_string("name").value_or("origin"));
        });
    });
    registry.bind("git_remote_set_url", [](CommandArgs const& a) {
        return run_guarded([&] {
            // The name may be left out, but url has no fallback. The argument order is repository,
            // remote, url, and all are text, so a swap could go unnoticed by the compiler.
            return git_remote_set_url_impl(a.string("repoPath"), a.opt_string("name").value_or("origin"), a.string("url"));
        });
    });
    registry.bind("git_branch_rename_current", [](CommandArgs const& a) {
        return run_guarded([&] { return git_branch_rename_current_impl(a.string("repoPath"), a.string("newName")); });
    });
    registry.bind("git_branch_create", [](CommandArgs const& a) {
        return run_guarded([&] { return git_branch_create_impl(a.string("repoPath"), a.string("name")); });
    });
    registry.bind("git_push", [](CommandArgs const& a) {
        return run_guarded([&] {
            // Upstream tracking is requested unless the caller sends false: value_or replaces a
            // missing value, not an explicit false. The branch has no default.
            return git_push_impl(a.string("repoPath"), a.opt_string("remote").value_or("origin"), a.string("branch"),
                a.opt_boolean("setUpstream").value_or(true));
        });
    });
    registry.bind("git_pull", [](CommandArgs const& a) {
        return run_guarded([&] {
            // Leaving out rebase asks for a rebase; a caller who wants otherwise must send false.
            return git_pull_impl(a.string("repoPath"), a.opt_string("remote").value_or("origin"), a.string("branch"),
                a.opt_boolean("rebase").value_or(true));
        });
    });
}

} // namespace caldora
