#include "app/frontend_log.hpp"

#include "common/log.hpp"
#include "common/text.hpp"

namespace caldora {

namespace {
constexpr std::size_t kMaxMessageBytes = 6000;
}

void frontend_log(std::string_view level, std::string_view message)
{
    auto const name = to_lower_ascii(trim(level));
    LogLevel record_level = LogLevel::Info;
    if (name == "warn" || name == "warning")
        record_level = LogLevel::Warn;
    else if (name == "error")
        record_level = LogLevel::Error;
    else if (name == "debug")
        record_level = LogLevel::Debug;
    else if (name == "trace")
        record_level = LogLevel::Trace;
    log_record(record_level, "caldora_lib", utf8_prefix_bytes(message, kMaxMessageBytes));
}

void register_frontend_log_command(CommandRegistry& registry)
{
    registry.bind("frontend_log", [](CommandArgs const& args) -> Result<json> {
        frontend_log(args.string("level"), args.string("message"));
        return json(nullptr);
    });
}

} // namespace caldora
