#pragma once
// URL parsing and serialisation as browsers do it (WHATWG URL Standard): scheme and host
// normalised, numeric IPv4 spellings turned into dotted form, IDNA for international names,
// dot segments removed, relative references joined to a base.

#include "common/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace caldora {

enum class UrlHostKind { None, Domain, Ipv4, Ipv6, Opaque, Empty };

struct Url {
    std::string scheme; // lower case, without ':'
    std::string username;
    std::string password;
    UrlHostKind host_kind = UrlHostKind::None;
    std::string host;   // serialised: domain, dotted IPv4, "[v6]", opaque text or ""
    std::optional<std::uint16_t> port; // absent also when it equals the scheme's default
    bool opaque_path = false;
    std::string opaque;                // the path of a URL like "mailto:x"
    std::vector<std::string> segments; // hierarchical path
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool has_host() const { return host_kind != UrlHostKind::None; }
    bool special() const;
    // Explicit port, else the scheme's default (0 when the scheme has none).
    int effective_port() const;
    std::string serialize() const;
};

bool is_special_scheme(std::string_view scheme);

// Parses input as a URL, relative to base when given. The error describes the failure
// ("relative URL without a base", "invalid port number", ...).
Result<Url> parse_url(std::string_view input, Url const* base = nullptr);

// The IPv4 address of a host text in any spelling the URL Standard accepts ("127.1", "0x7f.1",
// "017700000001"); nullopt when the text is not such a number, or not valid.
std::optional<std::uint32_t> parse_ipv4_host(std::string_view host);

} // namespace caldora
