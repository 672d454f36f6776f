/*
 * Exercises the asset table, the Brotli decoder and the serving functions against a small
 * generated-style table obtained from test_assets. The AssetTable tests check exact look-up,
 * decompression and script hashes; the AssetServing tests build on that with path fallbacks,
 * content types, percent-decoding and the policy. Expected hashes are recomputed from the script
 * text with OpenSSL, so they follow the asset contents, whereas key names, counts and inline
 * script text are written out and must be kept in step with the test assets.
 */
#include "shell/asset_serving.hpp"

#include "common/text.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace caldora {
// asset_table.hpp declares only app_assets, so this accessor is declared by hand; its definition
// must sit in namespace caldora with this exact signature to link.
AssetTable const& test_assets();
}

using namespace caldora;

namespace {

// A SHA-256 digest is 32 bytes, which fills the buffer exactly. Passing len to the view keeps NUL
// bytes inside the digest from cutting it short.
std::string sha256_b64(std::string const& data)
{
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
    return base64_encode(std::string_view(reinterpret_cast<char*>(digest), len));
}

TEST(AssetTable, LooksUpEveryKeyAndNothingElse)
{
    auto const& table = test_assets();
    EXPECT_EQ(table.size(), 7u);
    // Walking every record proves that each key hashes back to its own slot and that its stored
    // bytes decompress, since get returns nothing if either fails.
    for (auto const& record : table.entries())
        EXPECT_TRUE(table.get(record.key)) << record.key;
    EXPECT_EQ(*table.get("/static/js/app.js"), "export const answer = 42;\n");
    EXPECT_FALSE(table.get("/static/js/APP.js"));   // byte-for-byte keys
    EXPECT_FALSE(table.get("static/js/app.js"));    // keys carry the leading slash
    EXPECT_FALSE(table.get("/missing"));
}

TEST(AssetTable, MalformedCompressedBytesGiveNothing)
{
    EXPECT_FALSE(brotli_decompress("not brotli at all"));
    auto good = test_assets().compressed("/index.html");
    ASSERT_TRUE(good);
    // Half a stream makes the decoder ask for more input, which brotli_decompress treats as
    // failure because it was given everything at once.
    EXPECT_FALSE(brotli_decompress(good->substr(0, good->size() / 2)));
}

// Compresses test input in one call, so the decoder can be tried on data that is not in the asset
// table.
std::string brotli(std::string const& data)
{
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
    // size is the buffer's capacity on entry and the compressed length on return, hence the resize
    // afterwards.
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, data.size(),
        reinterpret_cast<std::uint8_t const*>(data.data()), &size, reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

TEST(AssetTable, DecompressesWhateverTheSizeAndRefusesBytesAfterTheStream)
{
    // A script of a few megabytes that compresses far better than the first guess of its size,
    // a small one, an empty one, and one holding NUL bytes.
    std::string large;
    for (int i = 0; large.size() < 3'000'000; ++i)
        large += "export const value" + std::to_string(i % 977) + " = " + std::to_string(i) + ";\n";
    // The explicit length of 6 keeps the bytes after the first NUL; without it the string would be
    // just "a".
    std::string const nul("a\0b\0\0c", 6);
    for (std::string const& text : { large, std::string("x = 1\n"), std::string(), nul }) {
        auto const packed = brotli(text);
        auto back = brotli_decompress(packed);
        ASSERT_TRUE(back) << text.size();
        EXPECT_EQ(*back, text);
        // The stream itself is complete here, so the refusal comes from the check for unread input
        // after success, not from a decoding error.
        EXPECT_FALSE(brotli_decompress(packed + "trailing")) << text.size();
    }
}

TEST(AssetTable, ScriptHashesCoverEveryScript)
{
    auto const& table = test_assets();
    // ASSERT rather than EXPECT, because the element access below would be out of range on an
    // empty list.
    ASSERT_EQ(table.script_hashes().size(), 1u);
    std::string const expected = "'sha256-" + sha256_b64(*table.get("/static/js/app.js")) + "'";
    EXPECT_EQ(table.script_hashes()[0], expected);
    // 32 digest bytes make 44 base64 characters; the opening "'sha256-" adds 8 and the closing
    // quote 1, giving 53.
    EXPECT_EQ(expected.size(), 53u);
    auto inline_hashes = table.page_script_hashes("/index.html");
    ASSERT_EQ(inline_hashes.size(), 1u);
    // The hash covers the exact text between the script tags, so even a change of whitespace in
    // the test page's inline script breaks this.
    EXPECT_EQ(inline_hashes[0], "'sha256-" + sha256_b64("window.__early = 1;") + "'");
    EXPECT_TRUE(table.page_script_hashes("/about.html").empty());
}

// Each path is paired with the key that should answer. "/editor/some/route", for instance, misses
// as itself, with ".html" and with "/index.html" before the final index.html answers.
TEST(AssetServing, LookupOrderAndFallbacks)
{
    struct Case {
        char const* path;
        char const* key;
    } const cases[] = {
        { "", "index.html" },
        { "/", "index.html" },
        { "/index.html", "index.html" },
        { "/about", "about.html" },                 // ".html" appended
        { "/docs", "docs/index.html" },             // "/index.html" appended
        { "/docs/", "docs/index.html" },            // trailing slash dropped
        { "/editor/some/route", "index.html" },     // client-side route
        { "/llm/qwen%2Dcolor.svg", "llm/qwen-color.svg" },
        { "/LLM/qwen-color.svg", "index.html" },    // case matters
        { "/static/js/app.js/", "static/js/app.js" },
    };
    for (auto const& c : cases) {
        auto result = serve_asset(test_assets(), c.path);
        ASSERT_TRUE(result.asset) << c.path;
        EXPECT_EQ(result.asset->key, c.key) << c.path;
    }
}

TEST(AssetServing, ContentTypes)
{
    // bytes is a std::string so that entries can hold NULs with an explicit length. The MP4
    // literal is split after \x18 because the 'f' of "ftyp" would otherwise be read as another hex
    // digit. The MP3 entry starts with 0xff but not with the JPEG signature, so its extension
    // decides.
    struct Case {
        char const* path;
        std::string bytes;
        char const* type;
    } const cases[] = {
        { "a.js", "let x", "text/javascript" },
        { "a.mjs", "let x", "text/javascript" },
        { "a.css", "a{}", "text/css" },
        { "a.less", "a{}", "text/css" },
        { "a.json", "{}", "application/json" },
        { "a.html", "<p>", "text/html" },
        { "a.svg", "<svg/>", "image/svg+xml" },
        { "a.ico", "xx", "image/vnd.microsoft.icon" },
        { "a.txt", "x", "text/plain" },
        { "a.bin", "x", "application/octet-stream" },
        { "noext", "plain", "text/html" },
        { "a.weird", "plain", "text/html" },
        { "logo.png", std::string("\x89PNG\r\n\x1a\n....", 12), "image/png" },
        { "mislabelled.js", std::string("\x89PNG\r\n\x1a\n....", 12), "image/png" }, // bytes first
        { "f.woff2", "wOF2....", "font/woff2" },
        { "f.woff", "wOFF....", "font/woff" },
        { "v.mp4", std::string("\0\0\0\x18" "ftypisom", 12), "video/mp4" },
        { "img.jpg", "\xff\xd8\xff\xe0", "image/jpeg" },
        { "chime.mp3", "\xff\xf3\x64\xc4", "audio/mpeg" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(asset_content_type(c.path, c.bytes), c.type) << c.path;
    // Runs the same detection through serve_asset, on bytes that came out of the table.
    auto png = serve_asset(test_assets(), "/logo.png");
    ASSERT_TRUE(png.asset);
    EXPECT_EQ(png.asset->content_type, "image/png");
}

TEST(AssetServing, MissingIndexFailsWithThePath)
{
    // With no slots every look-up misses, index.html included, which is the way to reach the
    // error. The message carries the decoded path without its leading slash.
    AssetTable empty(0, {}, {}, nullptr, {}, {});
    auto result = serve_asset(empty, "/x/y");
    EXPECT_FALSE(result.asset);
    EXPECT_EQ(result.error, "asset not found: x/y");
}

TEST(AssetServing, PercentDecodingReplacesInvalidUtf8)
{
    // The cases cover a plain escape, a three-byte character spread over three escapes, a lone
    // invalid byte that becomes U+FFFD, and escapes that are malformed or cut off and stay as
    // written.
    EXPECT_EQ(percent_decode_path("/a%20b"), "/a b");
    EXPECT_EQ(percent_decode_path("/%E4%B8%AD"), "/中");
    EXPECT_EQ(percent_decode_path("/%ff"), "/\xEF\xBF\xBD");
    EXPECT_EQ(percent_decode_path("/%zz%4"), "/%zz%4");
}

TEST(AssetServing, PolicyAllowsOnlyOwnAndHashedScripts)
{
    // The key is passed without a leading slash, as serve_asset reports it, so finding the inline
    // hash also proves that the slash is added.
    auto policy = content_security_policy(test_assets(), "index.html");
    EXPECT_TRUE(policy.starts_with("script-src 'self' 'sha256-"));
    EXPECT_NE(policy.find(sha256_b64("window.__early = 1;")), std::string::npos);
    EXPECT_EQ(policy.find("unsafe"), std::string::npos);
}

} // namespace
