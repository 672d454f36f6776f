/*
 * Gives a test its own folders, environment variables, rig file and TLS certificates. TestEnv
 * creates the folders, points the variables at them through ScopedEnv, then writes the rig file
 * and has it reloaded. Certificates are made by running openssl in one folder shared by the whole
 * process, which test_ca() fills on first use and test_cert_for_host() adds to. On teardown the
 * variables are restored before the folder is removed, and the rig is reloaded last.
 */
#include "support/test_env.hpp"

#include "common/test_rig.hpp"

#include <cctype>
#include <cstdlib>
#include <map>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace caldora::test {

namespace fs = std::filesystem;

TempDir::TempDir()
{
    // mkdtemp overwrites the X characters in place, so the string must be writable and afterwards
    // holds the real path.
    std::string pattern = (fs::temp_directory_path() / "caldora-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    // Resolves symlinks, so the path matches what code under test gets when it canonicalises its
    // own paths.
    m_path = fs::canonical(pattern);
}

TempDir::~TempDir()
{
    // The error_code overloads keep filesystem errors from throwing out of the destructor.
    std::error_code ec;
    // Make read-only leftovers removable before deleting the tree.
    for (auto it = fs::recursive_directory_iterator(m_path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Runs before the iterator steps into the directory, so a locked one can be entered.
        // Symlinks are skipped because permissions() follows them and would change the target.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // The iterator yields only entries below the root, so the root is handled here.
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

ScopedEnv::~ScopedEnv()
{
    for (auto const& [name, value] : m_saved) {
        // An empty optional means the variable did not exist before, which differs from it being
        // set to an empty string.
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

void ScopedEnv::set(std::string const& name, std::string const& value)
{
    // Only the first change saves the old value: with X=1, set to 2 and then 3, the destructor
    // restores 1.
    if (!m_saved.contains(name)) {
        char const* old = std::getenv(name.c_str());
        m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(std::string const& name)
{
    if (!m_saved.contains(name)) {
        char const* old = std::getenv(name.c_str());
        m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::unsetenv(name.c_str());
}

TestCa const& test_ca()
{
    static TestCa ca;
    static std::once_flag once;
    // If the lambda throws, the flag stays unset and the next caller tries again.
    std::call_once(once, [] {
        // Lives for the whole test process; the folder is left in the temp dir on purpose.
        std::string pattern = (fs::temp_directory_path() / "caldora-ca-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        fs::path dir = pattern;
        auto run = [&](std::string const& cmd) {
            std::string full = "cd '" + dir.string() + "' && " + cmd + " >/dev/null 2>&1";
            if (std::system(full.c_str()) != 0)
                throw std::runtime_error("openssl failed: " + cmd);
        };
        {
            // The enclosing block closes the stream, so the text is on disk before openssl reads
            // it.
            std::ofstream ext(dir / "server.ext");
            ext << "basicConstraints=CA:FALSE\n"
                   "keyUsage=digitalSignature,keyEncipherment\n"
                   "extendedKeyUsage=serverAuth\n"
                   "subjectAltName=DNS:localhost,IP:127.0.0.1,DNS:*.test,DNS:*.localhost\n";
        }
        run("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 -subj '/CN=Caldora Test CA'"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
        run("openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=localhost'");
        run("openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 3650 -extfile server.ext");
        ca.ca_cert = dir / "ca.pem";
        ca.server_cert = dir / "server.pem";
        ca.server_key = dir / "server.key";
    });
    return ca;
}

fs::path test_cert_for_host(std::string const& host_in)
{
    static std::mutex mutex;
    static std::map<std::string, fs::path> made;
    std::string host;
    // Lower-casing gives one cache entry per name: "API.Test" and "api.test" share a certificate.
    for (char c : host_in) {
        // Host names only: anything else would reach the shell command below.
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')
            host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Held while openssl runs, so two threads can't create the same files or update the CA serial
    // file together.
    std::lock_guard lock(mutex);
    if (auto it = made.find(host); it != made.end())
        return it->second;
    auto const& ca = test_ca();
    auto dir = ca.ca_cert.parent_path();
    auto cert = dir / ("host-" + host + ".pem");
    {
        std::ofstream ext(dir / ("host-" + host + ".ext"));
        ext << "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:" << host << "\n";
    }
    // Signing the existing server.csr again ties the certificate to the shared server key; only
    // the alternative name differs.
    std::string cmd = "cd '" + dir.string() + "' && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
        " -out 'host-" + host + ".pem' -days 3650 -extfile 'host-" + host + ".ext' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error("openssl failed for " + host);
    // Recorded only after success, so a failed host is tried again on the next call.
    made[host] = cert;
    return cert;
}

TestEnv::TestEnv(caldora::json rig)
{
    fs::create_directories(home());
    fs::create_directories(root() / "data");
    fs::create_directories(root() / "config");
    m_env.set("HOME", home().string());
    m_env.set("XDG_DATA_HOME", (root() / "data").string());
    m_env.set("XDG_CONFIG_HOME", (root() / "config").string());
    set_rig(std::move(rig));
}

TestEnv::~TestEnv() = default;

// Runs after m_env and m_dir are destroyed, since members are destroyed in reverse order, so the
// reload sees the earlier environment.
TestEnv::ReloadRigOnExit::~ReloadRigOnExit() { reload_test_config(); }

fs::path TestEnv::data_dir() const { return root() / "data" / "com.caldora.app"; }

void TestEnv::set_rig(caldora::json rig)
{
    if (rig.is_null())
        rig = caldora::json::object();
    if (!rig.contains("caFile"))
        rig["caFile"] = test_ca().ca_cert.string();
    auto path = root() / "rig.json";
    // The temporary stream closes at the end of this statement, so the reload below reads a
    // complete file.
    std::ofstream(path) << rig.dump(2);
    m_env.set("CALDORA_TEST_CONFIG", path.string());
    reload_test_config();
}

} // namespace caldora::test
