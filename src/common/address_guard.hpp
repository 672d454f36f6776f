#pragma once
// The address guard of the agent's tools that read the web (the web page fetch, the automated
// browser): only public http(s) addresses are read. A URL passes when its host is neither a local
// name nor a private literal and every address it resolves to is public; the addresses checked
// are the ones the connection is pinned to.

#include "common/result.hpp"
#include "common/url.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace caldora {

struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes {}; // IPv4 in the first four
    std::string text() const;
};

// A literal IPv4 (dotted) or IPv6 (no brackets) address.
std::optional<IpAddress> parse_ip_address(std::string_view text);

bool webpage_ip_is_private(IpAddress const& address);

// Whether the guard refuses a connection to this address (private, except the benchmark block
// that fake-address proxies hand out).
bool webpage_address_is_refused(IpAddress const& address);

// Host and port to addresses (as text). The test rig's resolver table stands in for the system
// resolver when the rig is active.
using HostResolver = std::function<Result<std::vector<std::string>>(std::string const& host, int port)>;
HostResolver system_host_resolver();

// Succeeds with the addresses the connection may use, or fails with the refusal message, which
// names the tool ("出于安全考虑，{tool} 不允许读取本机或内网地址").
Result<std::vector<std::string>> validate_public_url(Url const& url, HostResolver const& resolve, std::string_view tool);

// The guard of fetch_webpage.
Result<std::vector<std::string>> webpage_validate_public_url(Url const& url, HostResolver const& resolve);

} // namespace caldora
