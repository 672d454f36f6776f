#pragma once
// Updates: the check against the configured update service, the download, the minisign signature
// check under the configured public key, and installation by replacing the running executable.

#include "common/http_client.hpp"
#include "common/json.hpp"
#include "shell/app_context.hpp"

#include <functional>
#include <optional>
#include <string>

namespace caldora {

struct UpdateInfo {
    std::string version;
    std::string current_version;
    std::string notes;
    std::string date;
    std::string url;
    std::string signature; // Base64 of the minisign signature text
    json raw;
};

// The configuration the updater works with: what the build carries, and where the build carries no
// endpoint, access key or public key, the installation settings "updater.endpoint",
// "updater.access_key" and "updater.pubkey". A key the build carries is never replaced.
UpdaterConfig effective_updater_config(UpdaterConfig config);

// The check URL: the configured endpoint (its origin overridable as endpoint "updater") with the
// query of the configuration, placeholders filled in.
std::string update_check_url(UpdaterConfig const& config, std::string_view version, std::string_view target,
    std::string_view arch);

// The operating-system target and processor architecture sent with each check ("linux", "x86_64").
std::string update_target();
std::string update_arch();

// Checks for an update newer than `version`. nullopt: none available.
Result<std::optional<UpdateInfo>> check_for_update(UpdaterConfig const& config, std::string const& version,
    HttpHeaders headers, long timeout_ms);

// Downloads the update; progress(total or 0, chunk length) after each chunk.
Result<std::string> download_update(UpdateInfo const& update, HttpHeaders const& headers,
    std::function<void(std::uint64_t content_length)> const& started,
    std::function<void(std::size_t chunk)> const& progress);

// Verifies a minisign signature (both given as Base64 of their text forms, as configured and as
// served) over data.
Result<void> verify_minisign(std::string_view data, std::string_view signature_b64, std::string_view pubkey_b64);

// Replaces the executable at `target` with the verified update (an executable itself).
Result<void> install_update(std::string const& bytes, std::string const& target);
// The file an installation replaces: $APPIMAGE when running as one, else the running executable.
std::string install_target();

} // namespace caldora
