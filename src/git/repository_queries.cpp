/*
 * Answers status, HEAD, history and staged-change questions by running git and turning its text
 * into JSON. An error from the runner itself is passed straight up by TRY, while a non-zero exit
 * is judged by each query: some report it, others read it as an empty answer. The status and log
 * parsers are separate functions that work on text alone, so they can be exercised without a
 * repository.
 */
#include "git/repository_queries.hpp"

#include "common/text.hpp"
#include "git/git_runner.hpp"
#include "git/white_space.hpp"

#include <algorithm>
#include <charconv>

namespace caldora {

namespace {

// A space and 'U' both fall to "none", so an unmerged file is recognisable by its conflicted flag
// and not by these words.
char const* state_word(char letter)
{
    switch (letter) {
    case 'A': return "new";
    case 'M': return "modified";
    case 'D': return "deleted";
    case 'R': return "renamed";
    case 'T': case 'C': return "typechange";
    default: return "none";
    }
}

// Keys are listed in the order in which callers receive them.
json status_entry(std::string const& path, char const* index, char const* worktree, bool conflicted, bool ignored)
{
    return json { { "path", path }, { "index", index }, { "worktree", worktree }, { "conflicted", conflicted },
        { "ignored", ignored } };
}

// Strict signed decimal: optional sign, digits only.
std::int64_t parse_seconds(std::string_view text)
{
    // from_chars accepts a minus sign but not a plus, so the plus is removed by hand.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::int64_t value = 0;
    auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text, overflow and an empty field all give 0: "12x" stops at the x, short of the
    // end, and is rejected whole.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return 0;
    return value;
}

} // namespace

json parse_porcelain_status(std::string_view nul_separated)
{
    // Records are "XY path", NUL-terminated; renames and copies are followed by one more field,
    // the original path. Paths are printed exactly, without quoting.
    auto const fields = split(nul_separated, '\0');
    json entries = json::array();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::string_view const field = fields[i];
        // Skips the empty field after the final NUL and guarantees that the two letters and
        // substr(3) are in range.
        if (field.size() < 3)
            continue;
        char const x = field[0];
        char const y = field[1];
        bool const has_origin = x == 'R' || x == 'C' || y == 'R' || y == 'C';
        // Advances before the path is checked, so that a skipped record still takes its original
        // path with it; otherwise that path would be parsed as a record of its own.
        if (has_origin)
            ++i; // the original path belongs to this record
        std::string const path = utf8_sanitize(field.substr(3));
        if (path.empty())
            continue;
        if (x == '?' && y == '?')
            entries.push_back(status_entry(path, "none", "new", false, false));
        else if (x == '!' && y == '!')
            entries.push_back(status_entry(path, "none", "none", false, true));
        else {
            // Unmerged pairs either contain a U or are AA or DD; a lone A or D is an ordinary
            // change.
            bool const conflicted = x == 'U' || y == 'U' || (x == 'A' && y == 'A') || (x == 'D' && y == 'D');
            entries.push_back(status_entry(path, state_word(x), state_word(y), conflicted, false));
        }
    }
    return entries;
}

Result<json> git_status_impl(std::string_view repo_path)
{
    auto run = TRY(git_run_cli_output(repo_path,
        { "status", "--porcelain=v1", "-z", "--untracked-files=all", "--ignored=matching" }));
    if (!run.success)
        return Error { "读取状态失败: " + run.output };
    // Parses the raw output, because the trimmed one may lose blanks that belong to a path and may
    // have standard error appended.
    return parse_porcelain_status(run.stdout_raw);
}

Result<json> git_head_info_impl(std::string_view repo_path)
{
    json branch = nullptr;
    json oid = nullptr;
    bool head_word = false;

    auto abbrev = TRY(git_run_cli_output(repo_path, { "rev-parse", "--abbrev-ref", "HEAD" }));
    // A repository without commits and a folder that is no repository both end here, as an answer
    // of nulls and not as an error.
    if (!abbrev.success)
        return json { { "branch", nullptr }, { "oid", nullptr }, { "detached", false } };
    std::string const name(trim_white_space(first_line(abbrev.output)));
    // git prints the literal word HEAD when no branch is checked out.
    if (name == "HEAD")
        head_word = true;
    else if (!name.empty())
        branch = name;

    auto full = TRY(git_run_cli_output(repo_path, { "rev-parse", "HEAD" }));
    if (full.success) {
        std::string const id(trim_white_space(first_line(full.output)));
        if (!id.empty())
            oid = id;
    }
    // Detached needs both the bare word and a resolved commit; if the second run fails, the oid
    // stays null and this is false.
    bool const detached = head_word && !oid.is_null();
    return json { { "branch", branch }, { "oid", oid }, { "detached", detached } };
}

json parse_log_records(std::string_view output)
{
    json entries = json::array();
    for (auto const& raw : split(output, '\x1e')) {
        // Removes the line feed that git prints between records, which would otherwise lead the
        // next commit id.
        std::string_view const record = trim_white_space(raw);
        if (record.empty())
            continue;
        auto const fields = split(record, '\x1f');
        // Also drops stray text after the last record, such as a warning joined from standard
        // error, since it lacks the separators.
        if (fields.size() < 6)
            continue;
        json parents = json::array();
        for (auto const word : split_white_space(fields[4]))
            parents.push_back(std::string(word));
        entries.push_back(json { { "oid", std::string(trim_white_space(fields[0])) }, { "summary", fields[5] },
            { "author_name", fields[1] }, { "author_email", fields[2] }, { "time_seconds", parse_seconds(fields[3]) },
            { "parents", parents } });
    }
    return entries;
}

Result<json> git_log_impl(std::string_view repo_path, std::uint64_t limit)
{
    // A limit of 0 becomes 1 and 1000 becomes 200.
    std::uint64_t const count = std::clamp<std::uint64_t>(limit, 1, 200);
    auto run = TRY(git_run_cli_output(repo_path,
        { "log", "-n", std::to_string(count), "--pretty=format:%H%x1f%an%x1f%ae%x1f%at%x1f%P%x1f%s%x1e" }));
    if (!run.success) {
        // An unborn branch makes git log fail, but for callers that is an empty history. The match
        // relies on English messages.
        for (auto const* no_commits : { "does not have any commits yet", "fatal: your current branch",
                 "bad default revision", "unknown revision" }) {
            if (run.output.find(no_commits) != std::string::npos)
                return json::array();
        }
        return Error { "读取提交历史失败: " + run.output };
    }
    return parse_log_records(run.output);
}

Result<json> git_diff_cached_impl(std::string_view repo_path, std::uint64_t max_chars)
{
    auto names = TRY(git_run_cli_output(repo_path, { "diff", "--cached", "--name-status" }));
    if (!names.success)
        return Error { "读取暂存区 diff 失败: " + names.output };
    auto stat = TRY(git_run_cli_output(repo_path, { "diff", "--cached", "--stat" }));
    if (!stat.success)
        return Error { "读取暂存区统计失败: " + stat.output };

    std::string const text = "[name-status]\n" + std::string(trim_white_space(names.output)) + "\n\n[stat]\n"
        + std::string(trim_white_space(stat.output));
    // Tested after both runs, so a failing git is still reported when no text is wanted.
    if (max_chars == 0)
        return json("");
    // The marker is added on top of the limit: a limit of 30 gives 30 characters plus the marker.
    if (utf8_char_count(text) > max_chars)
        return json(std::string(utf8_prefix_chars(text, max_chars)) + "\n...(已截断)");
    return json(text);
}

} // namespace caldora
