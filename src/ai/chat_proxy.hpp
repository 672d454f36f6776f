#pragma once
// The narrow chat-completions proxy: one request to the Moonshot API host for the KIMI and
// MOONSHOT providers, answered whole or streamed to the frontend as events.

#include "common/events.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace caldora {

inline constexpr char const* ai_chat_stream_event = "ai-chat-completion-stream";

struct ChatCall {
    std::string request_id; // streaming command only
    std::string url;
    std::string api_key;
    std::string provider;
    json body;
};

bool is_allowed_ai_chat_proxy_host(std::string_view provider, std::string_view host);

std::string normalize_openai_compatible_error_body(std::uint16_t status, std::string_view body);

void emit_ai_chat_stream_event(EventSink& events, std::string const& request_id, std::string_view kind,
    std::optional<std::uint16_t> status = std::nullopt, std::optional<std::string> content_type = std::nullopt,
    std::optional<std::string> chunk = std::nullopt, std::optional<std::string> error = std::nullopt);

// Emits start/chunk/end/error events and answers null; fails only before the first event.
Result<json> ai_chat_completion_stream(EventSink& events, ChatCall const& call);

// Answers {status, body, contentType}; any HTTP status is an answer.
Result<json> ai_chat_completion_request(ChatCall const& call);

// The single host the proxy may reach (from the "ai.moonshot" endpoint).
std::string moonshot_api_host();

} // namespace caldora
