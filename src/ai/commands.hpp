#pragma once

#include "common/command_registry.hpp"
#include "common/events.hpp"

namespace caldora {

// Binds the AI gateway's rows: the chat proxy (plain and streamed), model list and balance.
void register_ai_commands(CommandRegistry& registry, EventSink& events);

} // namespace caldora
