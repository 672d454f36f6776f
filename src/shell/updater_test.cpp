/*
 * Exercises the updater against a local fake server, temporary files and freshly generated Ed25519
 * keys. Signer produces key and signature texts in the minisign layout, so the verification runs
 * on real cryptography without stored keys. The checks reach the fake server because TestEnv
 * redirects the "updater" origin to it, while the download tests put the server's address straight
 * into UpdateInfo. Expected error texts are compared literally in several places, so changing a
 * message in the updater means changing it here too.
 */
#include "shell/updater.hpp"

#include "common/text.hpp"
#include "support/fake_server.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace caldora;

namespace {

// Stands in for the minisign tool. It owns its key and frees it in the destructor, so it must not
// be copied.
struct Signer {
    EVP_PKEY* key = nullptr;
    // The id is the same for every Signer, so a signature by another one passes the id comparison
    // and has to fail in the verification itself.
    std::string key_id = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);

    Signer()
    {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
    }
    ~Signer() { EVP_PKEY_free(key); }

    std::string sign(std::string const& message) const
    {
        unsigned char sig[64];
        // len goes in as the buffer's capacity and comes back as the length written, which is 64
        // for Ed25519.
        std::size_t len = sizeof sig;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(ctx, sig, &len, reinterpret_cast<unsigned char const*>(message.data()), message.size());
        EVP_MD_CTX_free(ctx);
        return std::string(reinterpret_cast<char*>(sig), len);
    }

    std::string public_key_b64() const
    {
        unsigned char pk[32];
        std::size_t len = sizeof pk;
        EVP_PKEY_get_raw_public_key(key, pk, &len);
        // The second line encodes "Ed", the 8 id bytes and the 32 key bytes, the 42 bytes that
        // verify_minisign expects. The whole text is then encoded once more, as it would be
        // configured.
        std::string text = "untrusted comment: minisign public key 0807060504030201\n"
            + base64_encode("Ed" + key_id + std::string(reinterpret_cast<char*>(pk), len)) + "\n";
        return base64_encode(text);
    }

    std::string signature_b64(std::string const& data, std::string const& trusted = "timestamp:1765000000\tfile:caldora") const
    {
        unsigned char digest[64];
        unsigned int dlen = 0;
        // The data is hashed first because the signature is marked "ED"; the plain "Ed" form is
        // not produced here.
        EVP_Digest(data.data(), data.size(), digest, &dlen, EVP_blake2b512(), nullptr);
        std::string const sig = sign(std::string(reinterpret_cast<char*>(digest), dlen));
        // Signs the signature bytes and the comment text together, without the "trusted comment: "
        // prefix.
        std::string const global = sign(sig + trusted);
        std::string text = "untrusted comment: signature from minisign secret key\n" + base64_encode("ED" + key_id + sig)
            + "\ntrusted comment: " + trusted + "\n" + base64_encode(global) + "\n";
        return base64_encode(text);
    }
};

TEST(Updater, MinisignSignatures)
{
    Signer signer;
    Signer other;
    std::string const data = "\x7f" "ELF update bytes";
    std::string const pub = signer.public_key_b64();
    EXPECT_TRUE(verify_minisign(data, signer.signature_b64(data), pub).ok());

    // The signature belongs to the shorter data, so one added byte changes the digest and the file
    // check fails.
    auto tampered = verify_minisign(data + "x", signer.signature_b64(data), pub);
    EXPECT_EQ(tampered.error(), "更新签名无效: 文件与签名不符");
    EXPECT_FALSE(verify_minisign(data, other.signature_b64(data), pub).ok()); // same id, other key

    // The trusted comment is covered by the global signature.
    std::string text = *base64_decode(signer.signature_b64(data));
    // Both strings are 12 characters long, so the layout is unchanged. The file signature still
    // matches, and only the global one can notice the edit.
    text.replace(text.find("file:caldora"), 12, "file:evil!!!");
    EXPECT_EQ(verify_minisign(data, base64_encode(text), pub).error(), "更新签名无效: 可信注释被改动");

    EXPECT_FALSE(verify_minisign(data, "garbage", pub).ok());
    EXPECT_FALSE(verify_minisign(data, signer.signature_b64(data), "").ok());
}

UpdaterConfig config()
{
    UpdaterConfig c;
    c.endpoint = "https://updates.caldora.test/apiv2/app/check";
    // Pairs with nothing after "=" are part of the query too and must reach the service as they
    // are.
    c.query = { "_api_key=KEY123", "versionName={{current_version}}", "appointVersionName=", "devModelKey=", "devKey=",
        "target={{target}}", "arch={{arch}}" };
    c.access_key = "ACCESSKEY1234567890abc";
    return c;
}

TEST(Updater, CheckSendsTheQueryAndAccessKey)
{
    test::FakeServer server;
    server.on("GET", "/apiv2/app/check", [](test::FakeRequest const&) {
        // The check requires a signature to be present but does not verify it, so any non-empty
        // text will do here.
        return test::FakeResponse::json({ { "version", "5.1.0" }, { "notes", "修复" }, { "pub_date", "2026-12-01T00:00:00Z" },
            { "url", "https://updates.caldora.test/caldora" }, { "signature", "c2ln" } });
    });
    // Only the origin is replaced, so the request still arrives under the path of the configured
    // endpoint.
    test::TestEnv env(json { { "endpoints", { { "updater", server.origin() } } } });
    auto result = check_for_update(config(), "5.0.1", {}, 30000);
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->version, "5.1.0");
    EXPECT_EQ((*result)->notes, "修复");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    auto const& q = requests[0];
    EXPECT_EQ(q.header("X-AccessKey"), "ACCESSKEY1234567890abc");
    // Only the beginning is compared, because the architecture at the end depends on the machine
    // that runs the test.
    EXPECT_TRUE(q.query.starts_with("_api_key=KEY123&versionName=5.0.1&appointVersionName=&devModelKey=&devKey=&target=linux&arch="))
        << q.query;
}

TEST(Updater, NoUpdateCases)
{
    test::FakeServer server;
    // The handler captures status and version by reference, so assigning to them changes the next
    // answer of the same server.
    int status = 204;
    std::string version = "5.0.1";
    server.on("GET", "/apiv2/app/check", [&](test::FakeRequest const&) {
        if (status == 204)
            return test::FakeResponse::text("", "text/plain", 204);
        if (status == 500)
            return test::FakeResponse::text("boom", "text/plain", 500);
        return test::FakeResponse::json({ { "version", version }, { "url", "https://x.test/a" }, { "signature", "s" } });
    });
    test::TestEnv env(json { { "endpoints", { { "updater", server.origin() } } } });
    auto none = check_for_update(config(), "5.0.1", {}, 30000);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
    status = 200;
    // An equal version, an older one and a pre-release of the current one; semantic versioning
    // ranks 5.0.1-beta below 5.0.1.
    for (auto v : { "5.0.1", "5.0.0", "5.0.1-beta" }) {
        version = v;
        auto same = check_for_update(config(), "5.0.1", {}, 30000);
        ASSERT_TRUE(same.ok()) << v;
        EXPECT_FALSE(same->has_value()) << v;
    }
    status = 500;
    auto failed = check_for_update(config(), "5.0.1", {}, 30000);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "检查更新失败: 更新服务返回状态 500");
    // Without an endpoint the check fails before it sends a request.
    UpdaterConfig unconfigured;
    EXPECT_FALSE(check_for_update(unconfigured, "5.0.1", {}, 30000).ok());
}

TEST(Updater, DownloadReportsProgressAndTheSignatureCoversIt)
{
    Signer signer;
    // 4 bytes of file magic and 100000 of filler make 100004 bytes, which both the announced
    // length and the sum of the chunks must reach.
    std::string const payload = std::string("\x7f" "ELF", 4) + std::string(100000, 'x');
    test::FakeServer server;
    server.on("GET", "/caldora", [&](test::FakeRequest const&) { return test::FakeResponse::text(payload, "application/octet-stream"); });
    server.on("GET", "/missing", [](test::FakeRequest const&) { return test::FakeResponse::text("no", "text/plain", 404); });
    test::TestEnv env;
    UpdateInfo info;
    info.url = server.origin() + "/caldora";
    std::uint64_t length = 0;
    std::size_t received = 0;
    // Chunk sizes are added up because the way the body is divided is not fixed.
    auto bytes = download_update(info, {}, [&](std::uint64_t l) { length = l; }, [&](std::size_t n) { received += n; });
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(*bytes, payload);
    EXPECT_EQ(length, payload.size());
    EXPECT_EQ(received, payload.size());
    EXPECT_TRUE(verify_minisign(*bytes, signer.signature_b64(payload), signer.public_key_b64()).ok());

    // A 404 must come back as an error and not as an update whose content is the error page.
    info.url = server.origin() + "/missing";
    auto missing = download_update(info, {}, [](std::uint64_t) {}, [](std::size_t) {});
    EXPECT_FALSE(missing.ok());
}

TEST(Updater, InstallReplacesOnlyWithAnExecutable)
{
    test::TempDir dir;
    auto const target = (dir.path() / "caldora").string();
    // The temporary stream is closed at the end of this statement, so the old content is on disk
    // before the installation starts.
    std::ofstream(target) << "old";
    // An HTML page lacks the ELF magic and is refused before a file is written, so the target must
    // still hold "old".
    auto refused = install_update("<html>not a program</html>", target);
    EXPECT_FALSE(refused.ok());
    std::stringstream before;
    before << std::ifstream(target).rdbuf();
    EXPECT_EQ(before.str(), "old");

    ASSERT_TRUE(install_update("\x7f" "ELFnew", target).ok());
    std::stringstream after;
    after << std::ifstream(target).rdbuf();
    EXPECT_EQ(after.str(), "\x7f" "ELFnew");
    struct stat st;
    // A newly written file is not executable by itself; the bit checked here comes from the chmod
    // in install_update.
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
}

} // namespace

namespace {

// The same settings are offered to an empty configuration and to a filled one: the first must take
// all three values, the second none.
TEST(Updater, InstallationSettingsFillOnlyWhatTheBuildLeavesOpen)
{
    test::TestEnv env(json { { "settings",
        { { "updater.endpoint", "https://updates.caldora.test/check" }, { "updater.pubkey", "SETTINGKEY" },
            { "updater.access_key", "SETTINGACCESS" } } } });
    struct Case {
        UpdaterConfig build;
        std::string endpoint, pubkey, access_key;
    };
    UpdaterConfig built = config();
    // config() leaves the public key empty, so it is set here to have all three fields come from
    // the build.
    built.pubkey = "BUILDKEY";
    std::vector<Case> const cases = {
        { UpdaterConfig {}, "https://updates.caldora.test/check", "SETTINGKEY", "SETTINGACCESS" },
        { built, built.endpoint, "BUILDKEY", built.access_key },
    };
    for (auto const& c : cases) {
        auto const effective = effective_updater_config(c.build);
        EXPECT_EQ(effective.endpoint, c.endpoint);
        EXPECT_EQ(effective.pubkey, c.pubkey);
        EXPECT_EQ(effective.access_key, c.access_key);
    }
}

} // namespace
