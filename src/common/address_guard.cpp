/*
 * Decides whether a URL may be fetched by turning its host into addresses and testing them against
 * private, loopback and other special ranges. In validate_public_url a local name is refused at
 * once, a numeric IPv4 host is judged without a lookup, and a bracketed IPv6 host or the
 * resolver's answers are parsed and checked one by one. IPv4 tests work on a 32-bit number with
 * the first octet highest, and IPv4-mapped IPv6 addresses are reduced to that form first. The
 * resolver is passed in, so a caller can swap DNS for a table.
 */
#include "common/address_guard.hpp"

#include "common/test_rig.hpp"
#include "common/text.hpp"
#include "common/unicode_words.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

namespace caldora {

namespace {

std::string local_refusal(std::string_view tool) { return "出于安全考虑，" + std::string(tool) + " 不允许读取本机或内网地址"; }

std::string resolved_refusal(std::string_view tool)
{
    return "出于安全考虑，" + std::string(tool) + " 不允许读取解析到内网的地址";
}

bool in_v4(std::uint32_t address, std::uint32_t block, int bits)
{
    // Shifting a 32-bit value by 32 is undefined in C++, so a zero prefix length needs its own
    // mask, which matches every address.
    std::uint32_t const mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
    return (address & mask) == (block & mask);
}

constexpr std::uint32_t v4(int a, int b, int c, int d)
{
    // The casts come before the shifts because an octet of 128 or more shifted by 24 would not fit
    // a signed int.
    return std::uint32_t(a) << 24 | std::uint32_t(b) << 16 | std::uint32_t(c) << 8 | std::uint32_t(d);
}

bool v4_is_private(std::uint32_t a)
{
    return in_v4(a, v4(0, 0, 0, 0), 8) || in_v4(a, v4(10, 0, 0, 0), 8) || in_v4(a, v4(100, 64, 0, 0), 10)
        || in_v4(a, v4(127, 0, 0, 0), 8) || in_v4(a, v4(169, 254, 0, 0), 16) || in_v4(a, v4(172, 16, 0, 0), 12)
        || in_v4(a, v4(192, 0, 0, 0), 24) || in_v4(a, v4(192, 168, 0, 0), 16) || in_v4(a, v4(198, 18, 0, 0), 15)
        || in_v4(a, v4(198, 51, 100, 0), 24) || in_v4(a, v4(203, 0, 113, 0), 24) || in_v4(a, v4(224, 0, 0, 0), 4)
        || a == v4(255, 255, 255, 255);
}

std::uint32_t v4_of(IpAddress const& address, std::size_t offset)
{
    auto const& b = address.bytes;
    return std::uint32_t(b[offset]) << 24 | std::uint32_t(b[offset + 1]) << 16 | std::uint32_t(b[offset + 2]) << 8
        | std::uint32_t(b[offset + 3]);
}

// The IPv4 address a v4 or IPv4-mapped v6 address stands for.
std::optional<std::uint32_t> embedded_v4(IpAddress const& address)
{
    if (!address.v6)
        return v4_of(address, 0);
    for (int i = 0; i < 10; ++i)
        if (address.bytes[i] != 0)
            return std::nullopt;
    if (address.bytes[10] != 0xFF || address.bytes[11] != 0xFF)
        return std::nullopt;
    return v4_of(address, 12);
}

bool in_benchmark_block(IpAddress const& address)
{
    auto const a = embedded_v4(address);
    return a && in_v4(*a, v4(198, 18, 0, 0), 15);
}

} // namespace

std::string IpAddress::text() const
{
    char buffer[INET6_ADDRSTRLEN] = {};
    inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buffer, sizeof buffer);
    return buffer;
}

std::optional<IpAddress> parse_ip_address(std::string_view text)
{
    std::string const s(text);
    IpAddress address;
    if (inet_pton(AF_INET, s.c_str(), address.bytes.data()) == 1)
        return address;
    address.v6 = true;
    if (inet_pton(AF_INET6, s.c_str(), address.bytes.data()) == 1)
        return address;
    return std::nullopt;
}

bool webpage_ip_is_private(IpAddress const& address)
{
    if (auto const a = embedded_v4(address))
        return v4_is_private(*a);
    auto const& b = address.bytes;
    bool all_zero_but_last = true;
    for (int i = 0; i < 15; ++i)
        all_zero_but_last &= b[i] == 0;
    if (all_zero_but_last && (b[15] == 0 || b[15] == 1))
        return true;                                        // :: and ::1
    // The masks drop the bits outside the prefix: 0xFE lets both fc and fd through, and 0xC0 on
    // the second byte accepts fe80 to febf but not fec0.
    return (b[0] & 0xFE) == 0xFC                            // fc00::/7
        || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80)          // fe80::/10
        || b[0] == 0xFF;                                    // ff00::/8
}

bool webpage_address_is_refused(IpAddress const& address)
{
    return webpage_ip_is_private(address) && !in_benchmark_block(address);
}

HostResolver system_host_resolver()
{
    return [](std::string const& host, int port) -> Result<std::vector<std::string>> {
        if (test_config()) {
            // With the rig active, a name absent from its table fails here and does not fall
            // through to DNS.
            auto const table = test_resolve(host);
            if (!table)
                return fail("not in the test resolver table");
            return *table;
        }
        addrinfo hints {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        std::string const service = std::to_string(port);
        int const rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
        if (rc != 0)
            return fail(gai_strerror(rc));
        std::vector<std::string> addresses;
        for (addrinfo* ai = list; ai; ai = ai->ai_next) {
            char buffer[INET6_ADDRSTRLEN] = {};
            if (ai->ai_family == AF_INET)
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, buffer, sizeof buffer);
            else if (ai->ai_family == AF_INET6)
                inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, buffer, sizeof buffer);
            else
                continue;
            // The text is copied out before freeaddrinfo releases the list; repeats are dropped
            // and the first-seen order is kept.
            std::string text = buffer;
            bool seen = false;
            for (auto const& a : addresses)
                seen |= a == text;
            if (!seen)
                addresses.push_back(std::move(text));
        }
        freeaddrinfo(list);
        return addresses;
    };
}

Result<std::vector<std::string>> webpage_validate_public_url(Url const& url, HostResolver const& resolve)
{
    return validate_public_url(url, resolve, "fetch_webpage");
}

Result<std::vector<std::string>> validate_public_url(Url const& url, HostResolver const& resolve, std::string_view tool)
{
    if (url.scheme != "http" && url.scheme != "https")
        return fail("仅支持 http/https URL");
    if (!url.has_host() || url.host.empty())
        return fail("URL 缺少 host");
    std::string_view host = url.host;
    // A fully qualified name may end in a dot, so "LOCALHOST.." has to lose its dots before the
    // name and literal tests. The resolver and the error text get the shortened host too.
    while (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    if (iequals(host, "localhost") || ends_with_ci(host, ".localhost"))
        return fail(local_refusal(tool));

    // Every numeric IPv4 spelling counts as a literal, not only the dotted one the parser writes.
    if (auto const literal = parse_ipv4_host(host)) {
        IpAddress address;
        // The literal arrives as one number, so 0x7f000001 is unpacked into 127, 0, 0, 1.
        address.bytes[0] = static_cast<std::uint8_t>(*literal >> 24);
        address.bytes[1] = static_cast<std::uint8_t>(*literal >> 16);
        address.bytes[2] = static_cast<std::uint8_t>(*literal >> 8);
        address.bytes[3] = static_cast<std::uint8_t>(*literal);
        if (webpage_ip_is_private(address))
            return fail(local_refusal(tool));
        return std::vector<std::string> { address.text() };
    }

    std::vector<std::string> answers;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        // A bracketed IPv6 literal resolves to itself.
        answers.emplace_back(host.substr(1, host.size() - 2));
    } else {
        auto resolved = resolve(std::string(host), url.effective_port());
        if (!resolved.ok() || resolved->empty())
            return fail("无法解析网页域名: " + std::string(host));
        answers = std::move(resolved.value());
    }
    std::vector<std::string> checked;
    for (auto const& answer : answers) {
        auto const address = parse_ip_address(answer);
        if (!address)
            return fail("无法解析网页域名: " + std::string(host));
        if (webpage_address_is_refused(*address))
            return fail(resolved_refusal(tool));
        checked.push_back(address->text());
    }
    return checked;
}

} // namespace caldora
