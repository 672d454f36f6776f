#include "common/url.hpp"

#include <arpa/inet.h>
#include <idn2.h>

#include <array>
#include <cstring>

namespace caldora {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

using EncodeSet = bool (*)(unsigned char);

bool c0_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool fragment_set(unsigned char c) { return c0_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`'; }
bool query_set(unsigned char c) { return c0_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; }
bool special_query_set(unsigned char c) { return query_set(c) || c == '\''; }
bool path_set(unsigned char c) { return query_set(c) || c == '?' || c == '`' || c == '{' || c == '}'; }
bool userinfo_set(unsigned char c)
{
    return path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\'
        || c == ']' || c == '^' || c == '|';
}

std::string percent_encode(std::string_view text, EncodeSet set)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto const c = static_cast<unsigned char>(ch);
        if (set(c)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string percent_decode(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int const hi = hex_value(text[i + 1]);
            int const lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

int default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return 0;
}

bool forbidden_host_char(unsigned char c)
{
    switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F; }

std::optional<std::uint64_t> parse_ipv4_number(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    int radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        radix = 16;
    } else if (text.size() >= 2 && text[0] == '0') {
        text.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        int const digit = hex_value(c);
        if (digit < 0 || digit >= radix)
            return std::nullopt;
        value = value * radix + digit;
        if (value > (1ull << 40)) // far beyond any valid part; keeps the arithmetic bounded
            value = 1ull << 40;
    }
    return value;
}

std::vector<std::string_view> split_dots(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t const dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

bool ends_in_number(std::string_view host)
{
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    auto const last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos)
        return true;
    return parse_ipv4_number(last).has_value();
}

std::string ipv4_text(std::uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "."
        + std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

std::string ipv6_text(std::array<std::uint16_t, 8> const& pieces)
{
    // Compress the first longest run of two or more zero pieces.
    int best_start = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (pieces[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && pieces[j] == 0)
            ++j;
        if (j - i > best_len) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out;
    static constexpr char hex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            out += (i == 0) ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        std::uint16_t const v = pieces[i];
        std::string piece;
        for (int shift = 12; shift >= 0; shift -= 4)
            if (!piece.empty() || ((v >> shift) & 15) || shift == 0)
                piece += hex[(v >> shift) & 15];
        out += piece;
        if (i != 7)
            out += ':';
    }
    return out;
}

Result<std::string> parse_host(std::string_view input, bool opaque, UrlHostKind& kind)
{
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']')
            return fail("invalid IPv6 address");
        std::string const inner(input.substr(1, input.size() - 2));
        unsigned char bytes[16];
        if (inner.find('%') != std::string::npos || inet_pton(AF_INET6, inner.c_str(), bytes) != 1)
            return fail("invalid IPv6 address");
        std::array<std::uint16_t, 8> pieces {};
        for (int i = 0; i < 8; ++i)
            pieces[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
        kind = UrlHostKind::Ipv6;
        return "[" + ipv6_text(pieces) + "]";
    }
    if (opaque) {
        for (char c : input)
            if (forbidden_host_char(static_cast<unsigned char>(c)))
                return fail("invalid domain character");
        kind = UrlHostKind::Opaque;
        return percent_encode(input, c0_set);
    }
    std::string const domain = percent_decode(input);
    std::string ascii;
    bool non_ascii = false;
    for (char c : domain)
        non_ascii |= static_cast<unsigned char>(c) >= 0x80;
    if (non_ascii) {
        char* out = nullptr;
        int const rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL);
        if (rc != IDN2_OK || !out) {
            if (out)
                idn2_free(out);
            return fail("invalid international domain name");
        }
        ascii = out;
        idn2_free(out);
    } else {
        ascii.reserve(domain.size());
        for (char c : domain)
            ascii += lower(c);
    }
    if (ascii.empty())
        return fail("empty host");
    for (char c : ascii)
        if (forbidden_domain_char(static_cast<unsigned char>(c)))
            return fail("invalid domain character");
    if (ends_in_number(ascii)) {
        auto const address = parse_ipv4_host(ascii);
        if (!address)
            return fail("invalid IPv4 address");
        kind = UrlHostKind::Ipv4;
        return ipv4_text(*address);
    }
    kind = UrlHostKind::Domain;
    return ascii;
}

bool is_single_dot(std::string_view s) { return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && lower(s[2]) == 'e'); }
bool is_double_dot(std::string_view s)
{
    if (s == "..")
        return true;
    std::string l;
    for (char c : s)
        l += lower(c);
    return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Adds the segments of a path text (its leading slash already removed) to segs.
void append_path(std::vector<std::string>& segs, std::string_view text, bool special)
{
    std::size_t start = 0;
    while (true) {
        std::size_t end = start;
        while (end < text.size() && !(text[end] == '/' || (special && text[end] == '\\')))
            ++end;
        bool const last = end >= text.size();
        std::string_view const part = text.substr(start, end - start);
        if (is_double_dot(part)) {
            if (!segs.empty())
                segs.pop_back();
            if (last)
                segs.emplace_back();
        } else if (is_single_dot(part)) {
            if (last)
                segs.emplace_back();
        } else {
            segs.push_back(percent_encode(part, path_set));
        }
        if (last)
            return;
        start = end + 1;
    }
}

struct Tail {
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
};

Tail split_tail(std::string_view rest)
{
    Tail t;
    std::size_t const hash = rest.find('#');
    if (hash != std::string_view::npos) {
        t.fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    std::size_t const q = rest.find('?');
    if (q != std::string_view::npos) {
        t.query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    t.path = rest;
    return t;
}

void set_query_fragment(Url& url, Tail const& t)
{
    if (t.query)
        url.query = percent_encode(*t.query, url.special() ? special_query_set : query_set);
    if (t.fragment)
        url.fragment = percent_encode(*t.fragment, fragment_set);
}

bool is_slash(char c, bool special) { return c == '/' || (special && c == '\\'); }

// rest starts right after the slashes that introduce the authority.
Result<Url> parse_authority(Url url, std::string_view rest)
{
    bool const special = url.special();
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#' && !(special && rest[end] == '\\'))
        ++end;
    std::string_view authority = rest.substr(0, end);
    std::string_view const after = rest.substr(end);

    std::size_t const at = authority.rfind('@');
    bool const has_credentials = at != std::string_view::npos;
    if (has_credentials) {
        std::string_view const userinfo = authority.substr(0, at);
        std::size_t const colon = userinfo.find(':');
        url.username = percent_encode(userinfo.substr(0, colon), userinfo_set);
        if (colon != std::string_view::npos)
            url.password = percent_encode(userinfo.substr(colon + 1), userinfo_set);
        authority = authority.substr(at + 1);
    }
    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    std::size_t colon = std::string_view::npos;
    if (!authority.empty() && authority.front() == '[') {
        std::size_t const close = authority.find(']');
        if (close != std::string_view::npos && close + 1 < authority.size()) {
            if (authority[close + 1] != ':')
                return fail("invalid IPv6 address");
            colon = close + 1;
        }
    } else {
        colon = authority.find(':');
    }
    if (colon != std::string_view::npos) {
        host_text = authority.substr(0, colon);
        port_text = authority.substr(colon + 1);
    }
    if (host_text.empty()) {
        if (special || has_credentials || (port_text && !port_text->empty()))
            return fail("empty host");
        url.host_kind = UrlHostKind::Empty;
        url.host.clear();
    } else {
        url.host = TRY(parse_host(host_text, !special, url.host_kind));
    }
    if (port_text && !port_text->empty()) {
        if (port_text->find_first_not_of("0123456789") != std::string_view::npos)
            return fail("invalid port number");
        std::uint64_t value = 0;
        for (char c : *port_text) {
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            if (value > 65535)
                return fail("invalid port number");
        }
        if (static_cast<int>(value) != default_port(url.scheme))
            url.port = static_cast<std::uint16_t>(value);
    }
    Tail const t = split_tail(after);
    std::string_view path = t.path;
    if (!path.empty() && is_slash(path.front(), special))
        path.remove_prefix(1);
    if (special || !t.path.empty())
        append_path(url.segments, path, special);
    set_query_fragment(url, t);
    return url;
}

Result<Url> parse_relative(Url url, std::string_view rest, Url const& base)
{
    bool const special = url.special();
    if (rest.size() >= 2 && is_slash(rest[0], special) && is_slash(rest[1], special)) {
        std::size_t k = 2;
        while (special && k < rest.size() && is_slash(rest[k], special))
            ++k;
        return parse_authority(std::move(url), rest.substr(k));
    }
    url.username = base.username;
    url.password = base.password;
    url.host_kind = base.host_kind;
    url.host = base.host;
    url.port = base.port;
    Tail const t = split_tail(rest);
    if (!t.path.empty() && is_slash(t.path.front(), special)) {
        append_path(url.segments, t.path.substr(1), special);
    } else if (t.path.empty()) {
        url.segments = base.segments;
        if (!t.query)
            url.query = base.query;
    } else {
        url.segments = base.segments;
        if (!url.segments.empty())
            url.segments.pop_back();
        append_path(url.segments, t.path, special);
    }
    set_query_fragment(url, t);
    return url;
}

Result<Url> parse_file(Url url, std::string_view rest, Url const* base)
{
    if (rest.size() >= 2 && is_slash(rest[0], true) && is_slash(rest[1], true)) {
        rest.remove_prefix(2);
        std::size_t end = 0;
        while (end < rest.size() && rest[end] != '/' && rest[end] != '\\' && rest[end] != '?' && rest[end] != '#')
            ++end;
        std::string_view const host_text = rest.substr(0, end);
        url.host_kind = UrlHostKind::Empty;
        if (!host_text.empty()) {
            url.host = TRY(parse_host(host_text, false, url.host_kind));
            if (url.host == "localhost") {
                url.host.clear();
                url.host_kind = UrlHostKind::Empty;
            }
        }
        rest = rest.substr(end);
    } else if (base && base->scheme == "file" && !(rest.size() >= 1 && is_slash(rest[0], true))) {
        return parse_relative(std::move(url), rest, *base);
    } else {
        url.host_kind = UrlHostKind::Empty;
    }
    Tail const t = split_tail(rest);
    std::string_view path = t.path;
    if (!path.empty() && is_slash(path.front(), true))
        path.remove_prefix(1);
    append_path(url.segments, path, true);
    set_query_fragment(url, t);
    return url;
}

} // namespace

bool is_special_scheme(std::string_view scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp"
        || scheme == "file";
}

bool Url::special() const { return is_special_scheme(scheme); }

int Url::effective_port() const { return port ? *port : default_port(scheme); }

std::string Url::serialize() const
{
    std::string out = scheme + ":";
    if (has_host()) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty())
                out += ":" + password;
            out += "@";
        }
        out += host;
        if (port)
            out += ":" + std::to_string(*port);
    } else if (!opaque_path && segments.size() > 1 && segments[0].empty()) {
        out += "/.";
    }
    if (opaque_path) {
        out += opaque;
    } else {
        for (auto const& segment : segments)
            out += "/" + segment;
    }
    if (query)
        out += "?" + *query;
    if (fragment)
        out += "#" + *fragment;
    return out;
}

std::optional<std::uint32_t> parse_ipv4_host(std::string_view host)
{
    if (host.empty() || !ends_in_number(host))
        return std::nullopt;
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto const n = parse_ipv4_number(part);
        if (!n)
            return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255)
            return std::nullopt;
    std::uint64_t const limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit)
        return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

Result<Url> parse_url(std::string_view input, Url const* base)
{
    // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
        input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
        input.remove_suffix(1);
    std::string cleaned;
    cleaned.reserve(input.size());
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r')
            cleaned += c;
    std::string_view s = cleaned;

    std::size_t j = 0;
    if (!s.empty() && is_alpha(s[0])) {
        j = 1;
        while (j < s.size() && (is_alpha(s[j]) || is_digit(s[j]) || s[j] == '+' || s[j] == '-' || s[j] == '.'))
            ++j;
        if (j >= s.size() || s[j] != ':')
            j = 0;
    }
    Url url;
    if (j == 0) {
        if (!base)
            return fail("relative URL without a base");
        if (base->opaque_path) {
            if (s.empty() || s.front() != '#')
                return fail("relative URL with a cannot-be-a-base base");
            Url copy = *base;
            copy.fragment = percent_encode(s.substr(1), fragment_set);
            return copy;
        }
        url.scheme = base->scheme;
        if (url.scheme == "file")
            return parse_file(std::move(url), s, base);
        return parse_relative(std::move(url), s, *base);
    }
    for (char c : s.substr(0, j))
        url.scheme += lower(c);
    std::string_view rest = s.substr(j + 1);
    bool const special = url.special();
    if (url.scheme == "file")
        return parse_file(std::move(url), rest, base);
    if (special) {
        if (base && base->scheme == url.scheme && !(!rest.empty() && is_slash(rest[0], true)))
            return parse_relative(std::move(url), rest, *base);
        std::size_t k = 0;
        while (k < rest.size() && is_slash(rest[k], true))
            ++k;
        return parse_authority(std::move(url), rest.substr(k));
    }
    if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/')
        return parse_authority(std::move(url), rest.substr(2));
    Tail const t = split_tail(rest);
    if (!t.path.empty() && t.path.front() == '/') {
        append_path(url.segments, t.path.substr(1), false);
    } else {
        url.opaque_path = true;
        url.opaque = percent_encode(t.path, c0_set);
    }
    set_query_fragment(url, t);
    return url;
}

} // namespace caldora
