#pragma once
// The document commands: mineru_convert_local_file_to_markdown and attachment_extract_text.

#include "common/command_registry.hpp"
#include "common/events.hpp"

namespace caldora {

void register_docconv_commands(CommandRegistry& registry, EventSink& events);

} // namespace caldora
