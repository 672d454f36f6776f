#pragma once
// The account side of AI model services: model lists (OpenAI-compatible, Anthropic, Ollama)
// and the DeepSeek balance. Each command call uses its own AIService.

#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace caldora {

struct ModelConfig {
    std::string name;
    std::string base_url;
    std::string provider;
    std::optional<std::string> protocol;
};

// Reads a LocalAIModelConfig argument (an object, or the array form name, baseUrl, provider,
// protocol); the error describes the mismatch.
Result<ModelConfig> model_config_from_json(json const& value);

struct RemoteAIModel {
    std::string id;
    std::optional<std::string> label;
    std::optional<std::string> owned_by;

    json to_json() const;
    bool operator==(RemoteAIModel const&) const = default;
};

std::optional<RemoteAIModel> remote_model_from_item(json const& item);

class AIService {
public:
    Result<std::vector<RemoteAIModel>> fetch_models_with_config(ModelConfig const& config, std::string const& api_key) const;
    Result<json> fetch_deepseek_balance(std::string const& api_key, std::string const& base_url) const;

    static std::string build_models_url(ModelConfig const& config);
    static HttpRequest apply_auth_headers(HttpRequest request, ModelConfig const& config, std::string const& api_key);
    static bool is_anthropic_protocol(ModelConfig const& config);
    static Result<std::vector<RemoteAIModel>> parse_models_response(std::string const& text);

    // The balance endpoint for a configured base ("{base}/user/balance").
    static std::string deepseek_balance_url(std::string_view base_url);
    // Decodes a balance answer (camelCase or snake_case keys) into its camelCase form.
    static Result<json> decode_deepseek_balance(std::string_view text);

private:
    static constexpr long request_timeout_ms = 180000;
};

} // namespace caldora
