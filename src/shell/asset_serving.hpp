#pragma once
// Serving the asset table under the application scheme (caldora://app/...): the look-up order
// with its fallbacks to the application page, the content type, and the security policy.

#include "shell/asset_table.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace caldora {

struct ServedAsset {
    std::string key;          // the key that answered, e.g. "index.html"
    std::string bytes;
    std::string content_type;
};

// Looks a request path up: "" and "/" serve index.html; a trailing "/" is dropped; the path is
// percent-decoded; then path, path + ".html", path + "/index.html", "index.html" are tried.
// Fails with "asset not found: <path>".
struct AssetResult {
    std::optional<ServedAsset> asset;
    std::string error;
};
AssetResult serve_asset(AssetTable const& table, std::string_view request_path);

// Percent-decoding; invalid UTF-8 in the result is replaced, not refused.
std::string percent_decode_path(std::string_view path);

// The content type: recognised from the bytes first (images, fonts, video), except for ".svg";
// otherwise by the path's extension; anything unknown is text/html.
std::string asset_content_type(std::string_view path, std::string_view bytes);

// The content-security policy sent with HTML pages: scripts only from the application itself, the
// hashed scripts of the table and the page's own inline scripts.
std::string content_security_policy(AssetTable const& table, std::string_view key);

} // namespace caldora
