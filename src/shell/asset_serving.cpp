/*
 * Turns a request path into the bytes, content type and script policy behind a page load.
 * serve_asset normalises and decodes the path, asks the table for one candidate key after another,
 * and passes the first hit's name and decompressed bytes to asset_content_type, which tries byte
 * signatures before the extension. content_security_policy is a separate call that works from a
 * key, such as the one serve_asset reports. Nothing here keeps state between calls.
 */
#include "shell/asset_serving.hpp"

#include "common/text.hpp"

#include <array>
#include <cstring>

namespace caldora {

namespace {

// Returns 0 to 15, or -1 for a character that is no hex digit, since 0 is itself a valid result.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// substr clamps to the available length, so input shorter than the signature compares unequal
// instead of being read past its end.
bool starts(std::string_view bytes, std::string_view magic) { return bytes.substr(0, magic.size()) == magic; }

// Types that the bytes themselves reveal.
std::string sniff(std::string_view b)
{
    using namespace std::string_view_literals;
    if (starts(b, "\x89PNG\r\n\x1a\n"sv))
        return "image/png";
    if (starts(b, "\xff\xd8\xff"sv))
        return "image/jpeg";
    if (starts(b, "GIF87a") || starts(b, "GIF89a"))
        return "image/gif";
    if (b.size() >= 12 && starts(b, "RIFF") && b.substr(8, 4) == "WEBP")
        return "image/webp";
    if (b.size() > 26 && starts(b, "BM") && b.substr(6, 4) == "\0\0\0\0"sv)
        return "image/bmp";
    // The sv suffix matters here: as a plain C string this signature would end at its leading NUL,
    // and the empty prefix would match any input.
    if (starts(b, "\x00\x00\x01\x00"sv))
        return "image/vnd.microsoft.icon";
    if (starts(b, "wOF2"))
        return "font/woff2";
    if (starts(b, "wOFF"))
        return "font/woff";
    if (starts(b, "\x00\x01\x00\x00"sv))
        return "font/ttf";
    if (starts(b, "OTTO"))
        return "font/otf";
    // The "ftyp" mark sits at offset 4, after a four-byte box size, and the brand follows at
    // offset 8. Brands other than "avif" are reported as MP4.
    if (b.size() >= 12 && b.substr(4, 4) == "ftyp") {
        auto brand = b.substr(8, 4);
        if (brand == "avif")
            return "image/avif";
        return "video/mp4";
    }
    if (starts(b, "\x1a\x45\xdf\xa3"sv))
        return "video/webm";
    if (starts(b, "%PDF-"))
        return "application/pdf";
    return "";
}

} // namespace

std::string percent_decode_path(std::string_view path)
{
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // i + 2 must still be a valid index, so a '%' with fewer than two characters after it is
        // copied unchanged, as is one followed by non-hex characters. For "%2D" the digits 2 and
        // 13 give 2 * 16 + 13 = 45, which is '-'.
        if (path[i] == '%' && i + 2 < path.size()) {
            int const hi = hex_value(path[i + 1]);
            int const lo = hex_value(path[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += path[i];
    }
    // Sanitising waits for the whole string because one UTF-8 character can span several escapes.
    return utf8_sanitize(out);
}

std::string asset_content_type(std::string_view path, std::string_view bytes)
{
    std::string ext;
    // The dot is searched for in the last path segment only, so "v1.2/readme" has no extension.
    auto const slash = path.rfind('/');
    auto const name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto const dot = name.rfind('.');
    if (dot != std::string_view::npos)
        ext = to_lower_ascii(name.substr(dot + 1));

    if (ext != "svg") {
        auto sniffed = sniff(bytes);
        if (!sniffed.empty())
            return sniffed;
    }
    static constexpr std::array<std::pair<char const*, char const*>, 18> by_ext { {
        { "js", "text/javascript" }, { "mjs", "text/javascript" }, { "css", "text/css" }, { "less", "text/css" },
        { "sass", "text/css" }, { "styl", "text/css" }, { "html", "text/html" }, { "json", "application/json" },
        { "svg", "image/svg+xml" }, { "ico", "image/vnd.microsoft.icon" }, { "mp4", "video/mp4" }, { "mp3", "audio/mpeg" },
        { "csv", "text/csv" }, { "rtf", "application/rtf" }, { "txt", "text/plain" },
        { "bin", "application/octet-stream" }, { "wasm", "application/wasm" }, { "map", "application/json" },
    } };
    for (auto const& [e, type] : by_ext)
        if (ext == e)
            return type;
    return "text/html";
}

AssetResult serve_asset(AssetTable const& table, std::string_view request_path)
{
    std::string_view path = request_path;
    // Only one slash goes, and before decoding, so a trailing "%2F" stays part of the key.
    if (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    std::string decoded = percent_decode_path(path);
    if (decoded.empty() || decoded == "/")
        decoded = "index.html";
    else if (decoded.front() == '/')
        decoded.erase(0, 1);

    // Candidates carry no leading slash; it is added just for the look-up, so the reported key
    // reads "about.html". The last candidate catches unknown paths, which leaves the error for a
    // table whose index.html is absent or does not decompress.
    for (std::string const& candidate : { decoded, decoded + ".html", decoded + "/index.html", std::string("index.html") }) {
        auto bytes = table.get("/" + candidate);
        if (bytes) {
            ServedAsset asset;
            asset.key = candidate;
            asset.content_type = asset_content_type(candidate, *bytes);
            asset.bytes = std::move(*bytes);
            return { std::move(asset), {} };
        }
    }
    return { std::nullopt, "asset not found: " + decoded };
}

std::string content_security_policy(AssetTable const& table, std::string_view key)
{
    std::string policy = "script-src 'self'";
    for (char const* hash : table.script_hashes())
        (policy += ' ') += hash;
    // Page hashes are filed under "/index.html", while serve_asset reports "index.html"; both
    // forms are accepted.
    std::string const page = key.starts_with('/') ? std::string(key) : "/" + std::string(key);
    for (auto hash : table.page_script_hashes(page))
        (policy += ' ') += hash;
    return policy;
}

} // namespace caldora
