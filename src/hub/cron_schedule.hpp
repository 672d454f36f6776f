#pragma once
// Next run instants of scheduled tasks: a small five-field cron (optional leading seconds field)
// evaluated in the local time zone, with both day fields required to match; anything malformed or
// fruitless falls back to the interval.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace caldora {

std::optional<std::vector<std::uint32_t>> parse_cron_values(std::string_view field, std::uint32_t lowest, std::uint32_t highest, bool allow_question);

std::int64_t compute_next_run_ms(std::int64_t now_ms, std::optional<std::string_view> cron, std::uint64_t interval_minutes);

} // namespace caldora
