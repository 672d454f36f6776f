/*
 * Tries openable_document() on real files in a temporary directory named after the process id, so
 * that test processes running at the same time do not share it.
 */
#include "shell/document_open.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace caldora;
namespace fs = std::filesystem;

TEST(DocumentOpen, OnlyExistingDocumentsByAbsolutePath)
{
    fs::path const dir = fs::temp_directory_path() / ("caldora-doc-open-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (auto name : { "a.pdf", "B.PDF", "run.sh", "x.desktop" })
        std::ofstream(dir / name) << "x";
    // The link has an accepted extension and an existing target, so only the check of the link
    // itself can refuse it.
    fs::create_symlink(dir / "run.sh", dir / "link.pdf");
    fs::create_directories(dir / "folder.pdf");

    struct Case {
        std::string path;
        bool opens;
    };
    // In the last row the length 11 keeps the NUL inside the string: 6 characters of "/tmp/a", the
    // NUL and 4 of ".pdf". Without it the string would end at the NUL.
    std::vector<Case> const cases {
        { (dir / "a.pdf").string(), true },
        { (dir / "B.PDF").string(), true },
        { (dir / "sub/../a.pdf").string(), false }, // no such folder
        { (dir / "run.sh").string(), false },
        { (dir / "x.desktop").string(), false },
        { (dir / "link.pdf").string(), false },
        { (dir / "folder.pdf").string(), false },
        { (dir / "missing.pdf").string(), false },
        { "a.pdf", false },
        { std::string("/tmp/a\0.pdf", 11), false },
    };
    for (auto const& c : cases) {
        auto r = openable_document(c.path);
        EXPECT_EQ(r.ok(), c.opens) << c.path << (r.ok() ? "" : ": " + r.error());
    }
    EXPECT_EQ(openable_document((dir / "a.pdf").string()).value(), (dir / "a.pdf").string());
    fs::remove_all(dir);
}
