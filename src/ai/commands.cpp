/*
 * Binds the AI command names to handlers that unpack the arguments and pass them on, either to the
 * chat proxy or to AIService. Failures come back as the command's Result. Only the streaming
 * command uses the event sink.
 */
#include "ai/commands.hpp"

#include "ai/ai_service.hpp"
#include "ai/chat_proxy.hpp"

namespace caldora {

namespace {

ChatCall chat_call(CommandArgs const& a, bool streaming)
{
    ChatCall call;
    // Read only for streaming, so the plain command can be called without it.
    if (streaming)
        call.request_id = a.string("requestId");
    call.url = a.string("url");
    call.api_key = a.string("apiKey");
    call.provider = a.string("provider");
    call.body = a.value("body");
    return call;
}

} // namespace

void register_ai_commands(CommandRegistry& registry, EventSink& events)
{
    // Holds events by reference, so the sink must outlive the registered handler.
    registry.bind("ai_chat_completion_stream", [&events](CommandArgs const& a) -> Result<json> {
        return ai_chat_completion_stream(events, chat_call(a, true));
    });
    registry.bind("ai_chat_completion_request", [](CommandArgs const& a) -> Result<json> {
        return ai_chat_completion_request(chat_call(a, false));
    });
    registry.bind("fetch_ai_models", [](CommandArgs const& a) -> Result<json> {
        auto config = model_config_from_json(a.value("localModelConfig"));
        // Checked by hand instead of with TRY, so that the error names the offending argument.
        if (!config.ok())
            return invalid_args(a.command(), "localModelConfig", config.error());
        auto models = TRY(AIService().fetch_models_with_config(*config, a.string("apiKey")));
        json list = json::array();
        for (auto const& model : models)
            list.push_back(model.to_json());
        return list;
    });
    registry.bind("fetch_deepseek_balance", [](CommandArgs const& a) -> Result<json> {
        return AIService().fetch_deepseek_balance(a.string("apiKey"), a.string("baseUrl"));
    });
}

} // namespace caldora
