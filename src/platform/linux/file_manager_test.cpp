/*
 * Checks the reveal function with shell scripts that stand in for gdbus and xdg-open and log their
 * arguments. The launchers run on a detached thread, so tests poll the log for expected text
 * before comparing it. Refusals are compared directly, because they return before that thread
 * starts.
 */
#include "platform/linux/file_manager.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace caldora {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary that closes at the end of the statement, so a script is completely
// written before anything runs it.
void write_text(fs::path const& path, std::string const& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as empty text, which lets the log be polled before a launcher has created
// it.
std::string read_text(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Fake launchers on PATH record their arguments, one per line, with a marker line first.
class RevealTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = fs::canonical(tmp.path());
        bin = base / "bin";
        log = base / "calls.log";
        write_text(base / "my files" / "it's.md", "x");
        // PATH holds nothing but the fake folder, so the real launchers cannot be found. The
        // scripts still work because they use /bin/sh by full path and shell builtins.
        env.set("PATH", bin.string());
    }
    // The exit code decides the path taken: 0 from gdbus ends the request, another value leads to
    // xdg-open.
    void fake(std::string const& name, int exit_code)
    {
        write_text(bin / name, "#!/bin/sh\n{ echo '== " + name + "'; printf '%s\\n' \"$@\"; } >> '" + log.string() + "'\nexit "
                + std::to_string(exit_code) + "\n");
        fs::permissions(bin / name, fs::perms(0755));
    }
    std::string wait_for_log(std::string const& needle)
    {
        // Waits up to about 10 seconds, then returns whatever is there so that a failed check can
        // print it.
        for (int i = 0; i < 200; ++i) {
            std::string const text = read_text(log);
            if (text.find(needle) != std::string::npos)
                return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return read_text(log);
    }

    test::TempDir tmp;
    test::ScopedEnv env;
    fs::path base, bin, log;
};

TEST_F(RevealTest, AsksTheFileManagerOverDBus)
{
    fake("gdbus", 0);
    fake("xdg-open", 0);
    ASSERT_TRUE(reveal_in_file_manager("  " + (base / "my files" / "it's.md").string() + " ", false).ok());
    std::string const calls = wait_for_log("ShowItems");
    // The space becomes %20 and the apostrophe, byte 0x27, becomes %27, so the quotes around the
    // URI stay balanced. The last argument is an empty quoted string.
    EXPECT_NE(calls.find("org.freedesktop.FileManager1.ShowItems\n['file://" + base.string() + "/my%20files/it%27s.md']\n\"\"\n"),
        std::string::npos)
        << calls;
    ASSERT_TRUE(reveal_in_file_manager((base / "my files").string(), true).ok());
    EXPECT_NE(wait_for_log("ShowFolders").find("ShowFolders"), std::string::npos);
    // An absence cannot be polled for, so a wrong fallback gets 200 ms to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(read_text(log).find("== xdg-open"), std::string::npos);
}

TEST_F(RevealTest, FallsBackToOpeningTheFolder)
{
    fake("gdbus", 1);
    fake("xdg-open", 0);
    ASSERT_TRUE(reveal_in_file_manager((base / "my files" / "it's.md").string(), false).ok());
    std::string const calls = wait_for_log("== xdg-open");
    // xdg-open receives the parent folder, not the file.
    EXPECT_NE(calls.find("== xdg-open\n" + (base / "my files").string() + "\n"), std::string::npos) << calls;
}

TEST_F(RevealTest, Refusals)
{
    // U+3000 is the ideographic space, so trimming has to cover more than ASCII blanks.
    EXPECT_EQ(reveal_in_file_manager(" \u3000 ", false).error(), "路径不能为空");
    fake("xdg-open", 0);
    EXPECT_EQ(reveal_in_file_manager((base / "missing.md").string(), false).error(), "打开文件管理器失败: No such file or directory");
    fs::remove(bin / "xdg-open");
    // No fake gdbus was made in this test, so removing xdg-open leaves no launcher at all.
    EXPECT_EQ(reveal_in_file_manager(base.string(), true).error(), "打开文件管理器失败: 未找到 gdbus 或 xdg-open");
    EXPECT_FALSE(fs::exists(log));
}

} // namespace
} // namespace caldora
