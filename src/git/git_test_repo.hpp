/*
 * Gives git tests a common base: set-up fixes the environment and binds the commands, the file and
 * git helpers build a repository on disk, and ok and failure call a command by name and check
 * which way it ended. Derived fixtures must call this SetUp before using the helpers or commands.
 */
#pragma once
// Test fixture: a private environment with a fixed git identity, English messages and the
// commands bound in-process, plus helpers to shape repositories with the real git.

#include "common/process.hpp"
#include "git/commands.hpp"
#include "support/test_commands.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace caldora::test {

class GitRepoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fixed identity and dates give equal commits equal ids from run to run. LC_ALL=C matters
        // beyond the tests' own checks: the log query recognises an empty repository by git's
        // English messages.
        for (auto const& [name, value] : std::vector<std::pair<std::string, std::string>> {
                 { "GIT_AUTHOR_NAME", "Ada Author" }, { "GIT_AUTHOR_EMAIL", "ada@example.test" },
                 { "GIT_COMMITTER_NAME", "Cy Committer" }, { "GIT_COMMITTER_EMAIL", "cy@example.test" },
                 { "GIT_AUTHOR_DATE", "1700000000 +0000" }, { "GIT_COMMITTER_DATE", "1700000000 +0000" },
                 { "GIT_CONFIG_NOSYSTEM", "1" }, { "LC_ALL", "C" }, { "LANGUAGE", "C" } })
            env.env().set(name, value);
        std::filesystem::create_directories(env.home());
        // Tests name the first branch "main", so it must not depend on git's built-in default.
        write(env.home() / ".gitconfig", "[init]\n\tdefaultBranch = main\n[advice]\n\tdetachedHead = false\n");
        register_git_commands(commands);
    }

    // Calling it again with the same name returns the same folder with its contents kept.
    std::filesystem::path folder(std::string const& name)
    {
        auto path = env.root() / name;
        std::filesystem::create_directories(path);
        return path;
    }

    // Creates missing parent folders and replaces an existing file. The temporary stream closes at
    // the end of the statement, so a git run that follows sees the full text.
    static void write(std::filesystem::path const& path, std::string const& text)
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // Runs the real git in dir and expects it to succeed; answers its standard output.
    static std::string git(std::filesystem::path const& dir, std::vector<std::string> args)
    {
        ProcessOptions options;
        options.argv = { "git", "-C", dir.string() };
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.timeout = std::chrono::seconds(60);
        auto run = run_process(options);
        EXPECT_TRUE(run.ok());
        // EXPECT does not leave the function, so a run that failed to start must return here
        // before its result is read.
        if (!run.ok())
            return {};
        EXPECT_EQ(run->exit_code, 0) << run->err;
        return run->out;
    }

    // A repository with one commit of a.txt.
    std::filesystem::path committed_repo(std::string const& name = "repo")
    {
        auto repo = folder(name);
        git(repo, { "init", "-q" });
        write(repo / "a.txt", "one\n");
        git(repo, { "add", "a.txt" });
        git(repo, { "commit", "-q", "-m", "first" });
        return repo;
    }

    // A failed call is recorded and yields null. Null can also be a genuine answer, so the
    // recorded expectation is what tells the two apart.
    json ok(std::string_view command, json const& args)
    {
        auto result = commands.call(command, args);
        EXPECT_TRUE(result.ok()) << command << ": " << (result.ok() ? "" : result.error());
        return result.ok() ? *result : json();
    }

    // The reverse of ok: an unexpected success is recorded with its answer and yields an empty
    // message.
    std::string failure(std::string_view command, json const& args)
    {
        auto result = commands.call(command, args);
        EXPECT_FALSE(result.ok()) << command << " answered " << (result.ok() ? result->dump() : "");
        return result.ok() ? std::string() : result.error();
    }

    // Declared before commands, so it is built first and destroyed last.
    TestEnv env;
    TestCommands commands;
};

} // namespace caldora::test
