/*
 * Checks the reader against archives built in memory by make_zip and against one written by
 * Python. The first two tests compare decoded bytes with the known originals, while the last feeds
 * in contradictory or broken archives and looks for a piece of the error text. Each archive's
 * bytes stay in a named variable or array while it is used, because ZipArchive keeps a view of
 * them.
 */
#include "docconv/test_zip_writer.hpp"
#include "docconv/zip_reader.hpp"

#include "common/process.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace caldora;
using namespace caldora::test;

namespace {

// The same text on every run, long and repetitive enough to compress well, with multi-byte UTF-8
// in each line.
std::string sample_text()
{
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "line " + std::to_string(i) + " 中文 text\n";
    return text;
}

} // namespace

TEST(ZipReader, ReadsEveryCompressionMethod)
{
    std::string const text = sample_text();
    for (std::uint16_t method : { 0, 8, 12, 14, 93, 95 }) {
        // The second entry covers a stream that decodes to zero bytes, which the decoders must
        // accept as complete.
        std::string const bytes = make_zip({ { "dir/a.txt", text, method }, { "empty", "", method } });
        auto archive = ZipArchive::open(bytes);
        ASSERT_TRUE(archive.ok()) << method << ": " << archive.error();
        ASSERT_EQ(archive->size(), 2u);
        EXPECT_EQ(archive->entry(0).name, "dir/a.txt");
        auto data = archive->read(0);
        ASSERT_TRUE(data.ok()) << method << ": " << data.error();
        EXPECT_EQ(data.value(), text) << method;
        auto empty = archive->read(1);
        ASSERT_TRUE(empty.ok()) << method << ": " << empty.error();
        EXPECT_EQ(empty.value(), "");
    }
}

// A second writer guards against a mistake that make_zip and the reader might share, since such a
// pair would still agree.
TEST(ZipReader, ReadsArchivesOfAnotherWriter)
{
    // Python's zipfile: deflate, bzip2 and LZMA entries, ZIP64 records forced.
    TempDir dir;
    auto const path = dir.path() / "py.zip";
    // force_zip64 adds an extra field to the local headers, so the data is found only if
    // open_entry skips it by the local length.
    std::string const script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    for name, method in (('d.txt', zipfile.ZIP_DEFLATED), ('b.txt', zipfile.ZIP_BZIP2), ('l.txt', zipfile.ZIP_LZMA)):\n"
        "        info = zipfile.ZipInfo(name)\n"
        "        info.compress_type = method\n"
        "        with z.open(info, 'w', force_zip64=True) as f:\n"
        "            f.write((name * 5000).encode())\n";
    // Needs python3 on the path. With -c, the archive path arrives in the script as sys.argv[1].
    auto run = run_process({ .argv = { "python3", "-c", script, path.string() }, .timeout = std::chrono::seconds(60) });
    ASSERT_TRUE(run.ok()) << run.error();
    ASSERT_EQ(run->exit_code, 0) << run->err;
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string const bytes = buffer.str();
    auto archive = ZipArchive::open(bytes);
    ASSERT_TRUE(archive.ok()) << archive.error();
    ASSERT_EQ(archive->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        auto data = archive->read(i);
        ASSERT_TRUE(data.ok()) << archive->entry(i).name << ": " << data.error();
        std::string expected;
        // Rebuilds what the script wrote: the entry's own name repeated 5000 times.
        for (int k = 0; k < 5000; ++k)
            expected += archive->entry(i).name;
        EXPECT_EQ(data.value(), expected);
    }
}

TEST(ZipReader, RefusesDamageBombsAndUnknownMethods)
{
    std::string const text = sample_text();
    struct Case {
        std::string bytes;
        std::string error_part;
    };
    // Trailing values are flags, CRC override and size override. The 70 MiB entry really holds
    // five bytes and is refused on its declaration alone, whereas the one declaring 100 bytes has
    // to be stopped while decoding.
    Case const cases[] = {
        { make_zip({ { "c.txt", text, 8, 0, 0x12345678u } }), "CRC-32 mismatch" },
        { make_zip({ { "s.txt", text, 12, 0, std::nullopt, 10u } }), "longer than the entry's declared size" },
        { make_zip({ { "m.txt", text, 99 } }), "unsupported compression method 99" },
        { make_zip({ { "e.txt", text, 0, 1 } }), "is encrypted" },
        { make_zip({ { "big.bin", "small", 8, 0, std::nullopt, 70u << 20 } }), "解压后大小超过上限（64 MiB）" },
        { make_zip({ { "liar.bin", std::string(1u << 20, 'z'), 8, 0, std::nullopt, 100u } }), "longer than the entry's declared size" },
    };
    // Opening must succeed for each case, since these faults show up when the entry is read.
    for (auto const& c : cases) {
        auto archive = ZipArchive::open(c.bytes);
        ASSERT_TRUE(archive.ok()) << archive.error();
        auto data = archive->read(0);
        ASSERT_FALSE(data.ok()) << c.error_part;
        EXPECT_NE(data.error().find(c.error_part), std::string::npos) << data.error();
    }

    // The whole archive has a cap as well.
    std::vector<ZipFixtureEntry> many;
    // Each part is 900 KiB, below the 1 MiB entry cap used next. Four add up to 3600 KiB and fit
    // in 4096; the fifth would bring 4500.
    for (int i = 0; i < 5; ++i)
        many.push_back({ "part" + std::to_string(i), std::string(900u << 10, 'a'), 8 });
    std::string const big = make_zip(many);
    auto archive = ZipArchive::open(big, { .max_entry_bytes = 1u << 20, .max_total_bytes = 4u << 20 });
    ASSERT_TRUE(archive.ok());
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(archive->read(i).ok());
    auto fifth = archive->read(4);
    ASSERT_FALSE(fifth.ok());
    EXPECT_NE(fifth.error().find("4 MiB"), std::string::npos) << fifth.error();

    // The first two are shorter than the 22-byte end record; the third passes the length check and
    // fails the search. All give the same message.
    for (std::string const& junk : { std::string(), std::string("PK\x05\x06", 4), std::string(100, 'x') }) {
        auto bad = ZipArchive::open(junk);
        ASSERT_FALSE(bad.ok());
        EXPECT_EQ(bad.error(), "not a ZIP archive: end of central directory not found");
    }
    std::string cut = make_zip({ { "t.txt", text, 8 } });
    // The 30-byte header and the 5-byte name put the data at 35, so this hits its sixth byte. The
    // directory is untouched and opening still works. No message is checked, as the damage may
    // surface in the decoder, the size or the CRC.
    cut[40] ^= 0x55; // damage the compressed stream
    auto damaged = ZipArchive::open(cut);
    ASSERT_TRUE(damaged.ok());
    EXPECT_FALSE(damaged->read(0).ok());
}
