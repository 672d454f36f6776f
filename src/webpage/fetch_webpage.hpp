#pragma once
// fetch_webpage: one public web page, document or API answer read as Markdown, JSON or text,
// behind the address guard, with redirects followed one by one, a 2 MiB body cap, charset
// decoding and a character budget.

#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "common/address_guard.hpp"
#include "common/url.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace caldora {

inline constexpr std::size_t kWebpageBodyCap = 2'097'152;

struct PublicResponse {
    HttpResponse head;   // status and headers of the final response
    Url url;             // the URL it answered
    std::string body;    // at most the byte limit; read only for 2xx answers
    bool truncated = false;
};

// Follows redirects itself (at most 5), every hop passing the guard and the connection pinned
// to the addresses the guard checked; reads the body of a 2xx answer up to limit bytes.
Result<PublicResponse> webpage_send_public_request(Url const& url, HostResolver const& resolve, std::size_t limit);

// The first max_chars characters and whether any were dropped.
std::pair<std::string, bool> webpage_truncate_chars(std::string_view text, std::size_t max_chars);

Result<json> fetch_webpage(std::string_view url, std::optional<std::uint64_t> max_chars, HostResolver const& resolve);

} // namespace caldora
