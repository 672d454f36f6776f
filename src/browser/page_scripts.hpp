#pragma once
// Page scripts evaluated over DevTools. Caller values are inserted only as JSON literals and
// decimal numbers, never as raw text.

#include "common/json.hpp"
#include "common/result.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace caldora {

using ElementRefs = std::map<std::string, std::string>; // "e7" -> CSS selector

std::string browser_state_script(std::string const& session_id);
std::string snapshot_script(std::string const& session_id, std::uint32_t max_chars);
// 12000 when absent, else clamped to 1000..30000.
std::uint32_t snapshot_limit(std::optional<std::uint64_t> max_chars);
// The new reference map from a snapshot result.
ElementRefs refs_from_snapshot(json const& snapshot);

// The target description {"exact","selector","text"}, or the stale-reference message.
Result<std::string> target_expression(std::optional<std::string> const& ref_id, std::optional<std::string> const& selector,
    std::optional<std::string> const& text, bool exact, ElementRefs const& refs);
std::string target_script(std::string const& description, bool focus, bool clear);

// Input.dispatchKeyEvent parameters for a key or combination such as "Ctrl+Shift+A".
json key_event_payload(std::string const& combination, std::string const& type);

} // namespace caldora
