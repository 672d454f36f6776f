/*
 * Cleans the text in stages, then copies it byte by byte, asking needs_escape about each byte from
 * the path onward. The fragment is cut before the scheme is looked for, so a "://" behind a #
 * cannot move the point where escaping starts. No state is kept between calls.
 */
#include "common/request_url.hpp"

namespace caldora {

namespace {

bool needs_escape(unsigned char c, bool in_query)
{
    if (c <= 0x20 || c == 0x7F || c >= 0x80)
        return true;
    if (c == '"' || c == '<' || c == '>')
        return true;
    // The parts differ: ' is escaped in a query alone, and ` { } in a path alone.
    if (in_query)
        return c == '\'';
    return c == '`' || c == '{' || c == '}';
}

} // namespace

std::string prepare_request_url(std::string_view url)
{
    while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20)
        url.remove_prefix(1);
    while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20)
        url.remove_suffix(1);

    std::string cleaned;
    cleaned.reserve(url.size());
    for (char c : url)
        if (c != '\t' && c != '\n' && c != '\r')
            cleaned.push_back(c);
    if (auto hash = cleaned.find('#'); hash != std::string::npos)
        cleaned.resize(hash);

    // The scheme and host are left alone; escaping starts where the path begins.
    std::size_t start = 0;
    if (auto sep = cleaned.find("://"); sep != std::string::npos) {
        start = cleaned.find_first_of("/?", sep + 3);
        if (start == std::string::npos)
            return cleaned;
    }

    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = cleaned.substr(0, start);
    bool in_query = false;
    for (std::size_t i = start; i < cleaned.size(); ++i) {
        auto c = static_cast<unsigned char>(cleaned[i]);
        if (c == '?')
            in_query = true;
        if (needs_escape(c, in_query)) {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

} // namespace caldora
