#pragma once
// The application context: identity, the main window, the update settings, the capability grants
// and the asset table, all compiled in and built once at start-up.

#include "shell/asset_table.hpp"
#include "shell/grants.hpp"

#include <span>
#include <string>
#include <vector>

namespace caldora {

struct WindowConfig {
    std::string label;
    std::string url;
    double width = 0;
    double height = 0;
    std::string title;
    std::string background; // "#RRGGBB"
};

struct UpdaterConfig {
    std::string endpoint;            // scheme, host and path; empty when the build has none
    std::vector<std::string> query;  // "name=value" pairs with {{current_version}}, {{target}}, {{arch}}
    std::string access_key;
    std::string pubkey;              // Base64 of the minisign public-key text
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string description;
    std::string authors;
    std::string dev_url;
    WindowConfig main_window;
    UpdaterConfig updater;
};

struct AppContext {
    AppConfig config;
    GrantTable grants;
    AssetTable const* assets = nullptr;
};

Result<AppConfig> parse_app_config(std::string_view text);
// Builds the context from the compiled-in data (run on the context-creation thread).
Result<AppContext> build_app_context(AssetTable const& assets);

// "major.minor.patch" with optional pre-release; nullopt when not a semantic version.
std::optional<std::vector<long>> parse_semver(std::string_view version);
// -1, 0, 1 like strcmp (pre-release below the release).
int compare_semver(std::string_view a, std::string_view b);

// The compiled-in configuration text (generated from config/app.json.in).
std::string_view compiled_app_config_text();
std::string_view compiled_grants_text();
// The default window icon (32 x 32 PNG), also the tray's icon.
std::span<unsigned char const> compiled_window_icon_png();

} // namespace caldora
