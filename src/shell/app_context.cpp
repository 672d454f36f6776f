/*
 * Builds the start-up context from the compiled-in configuration and grants, and parses and orders
 * version strings. The configuration is read first, then the grants, and the first error ends the
 * build. Version parsing serves both the check of the configured version and the comparison.
 */
#include "shell/app_context.hpp"

#include "common/text.hpp"

#include <charconv>

namespace caldora {

// Cuts at the first '-' or '+'; npos is the largest value, so the minimum also works when either
// is missing. "v1.2.3-beta" gives 1, 2, 3, while "1.2" is refused for having two parts.
std::optional<std::vector<long>> parse_semver(std::string_view version)
{
    auto core = version.substr(0, std::min(version.find('-'), version.find('+')));
    if (core.starts_with('v'))
        core.remove_prefix(1);
    std::vector<long> parts;
    for (auto const& piece : split(core, '.')) {
        long n = 0;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
        // from_chars stops quietly at the first character it cannot use, so the end check is what
        // rejects "3x". Overflow is reported through ec.
        if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size() || n < 0)
            return std::nullopt;
        parts.push_back(n);
    }
    if (parts.size() != 3)
        return std::nullopt;
    return parts;
}

int compare_semver(std::string_view a, std::string_view b)
{
    auto pa = parse_semver(a);
    auto pb = parse_semver(b);
    // If either side is not a version, both are compared as plain text.
    if (!pa || !pb)
        return a < b ? -1 : (a == b ? 0 : 1);
    // Compares numbers from left to right, so 1.10.0 ranks above 1.9.0, which text order would
    // reverse.
    if (*pa != *pb)
        return *pa < *pb ? -1 : 1;
    bool const pre_a = a.find('-') != std::string_view::npos;
    bool const pre_b = b.find('-') != std::string_view::npos;
    if (pre_a != pre_b)
        return pre_a ? -1 : 1;
    return 0;
}

Result<AppConfig> parse_app_config(std::string_view text)
{
    auto doc = TRY(parse_json(text));
    AppConfig c;
    // Required keys use at, which throws when they are missing; optional ones use value with a
    // default. Wrong types throw too, and the handler turns each exception into one error. An
    // empty windows list fails the same way, and only its first entry is read.
    try {
        c.product_name = doc.at("productName").get<std::string>();
        c.version = doc.at("version").get<std::string>();
        c.identifier = doc.at("identifier").get<std::string>();
        c.description = doc.value("description", "");
        c.authors = doc.value("authors", "");
        c.dev_url = doc.at("build").value("devUrl", "");
        auto const& w = doc.at("windows").at(0);
        c.main_window.label = w.at("label").get<std::string>();
        c.main_window.url = w.at("url").get<std::string>();
        c.main_window.width = w.at("width").get<double>();
        c.main_window.height = w.at("height").get<double>();
        c.main_window.title = w.value("title", "");
        c.main_window.background = w.value("backgroundColor", "#FFFFFF");
        auto const& u = doc.at("updater");
        c.updater.endpoint = u.value("endpoint", "");
        for (auto const& q : u.at("query"))
            c.updater.query.push_back(q.get<std::string>());
        c.updater.access_key = u.value("accessKey", "");
        c.updater.pubkey = u.value("pubkey", "");
    } catch (std::exception const& e) {
        return Error { std::string("invalid application configuration: ") + e.what() };
    }
    if (!parse_semver(c.version))
        return Error { "invalid application version " + c.version };
    // An empty development URL is valid; any other must start with a lower-case http or https
    // scheme.
    if (!c.dev_url.empty() && !c.dev_url.starts_with("http://") && !c.dev_url.starts_with("https://"))
        return Error { "invalid development URL " + c.dev_url };
    return c;
}

Result<AppContext> build_app_context(AssetTable const& assets)
{
    AppContext context;
    context.config = TRY(parse_app_config(compiled_app_config_text()));
    auto grants_doc = TRY(parse_json(compiled_grants_text()));
    context.grants = TRY(GrantTable::parse(grants_doc));
    // Only the address is kept, so the asset table must outlive the context.
    context.assets = &assets;
    return context;
}

} // namespace caldora
