#pragma once
// A private environment for one test: a temporary folder used as HOME and XDG_DATA_HOME, and an
// optional test-rig configuration written to a file and named by CALDORA_TEST_CONFIG. Restores
// the previous environment when destroyed.

#include "common/json.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace caldora::test {

// Paths of a throw-away CA and a server certificate for localhost, 127.0.0.1 and *.test names,
// made once per process with the openssl command.
struct TestCa {
    std::filesystem::path ca_cert;
    std::filesystem::path server_cert;
    std::filesystem::path server_key;
};
TestCa const& test_ca();

// A certificate signed by the test CA for one host name (made on first use, then cached); the
// key is the server key of test_ca(). TLS fake servers pick it by the name the client asks for.
std::filesystem::path test_cert_for_host(std::string const& host);

class TempDir {
public:
    TempDir();
    ~TempDir();
    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    void set(std::string const& name, std::string const& value);
    void unset(std::string const& name);

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

class TestEnv {
public:
    // rig: test-rig configuration (see common/test_rig.hpp); "caFile" is filled in with the test
    // CA when absent. Pass nullptr-like json() for none.
    explicit TestEnv(caldora::json rig = caldora::json::object());
    ~TestEnv();

    std::filesystem::path const& root() const { return m_dir.path(); }
    std::filesystem::path home() const { return m_dir.path() / "home"; }
    std::filesystem::path data_dir() const; // XDG_DATA_HOME/com.caldora.app
    ScopedEnv& env() { return m_env; }
    // Replaces the rig configuration (and reloads it).
    void set_rig(caldora::json rig);

private:
    // Declared first, destroyed last: the rig is re-read once the environment is restored.
    struct ReloadRigOnExit {
        ~ReloadRigOnExit();
    } m_reload;
    TempDir m_dir;
    ScopedEnv m_env;
};

} // namespace caldora::test
