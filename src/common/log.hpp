#pragma once
// The one logging facility: level filter warn, targets standard output, the web views
// ("log://log") and the file caldora.log in the log directory. Before installation every record
// is dropped.

#include "common/result.hpp"

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace caldora {

class EventSink;

enum class LogLevel { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Installs the targets once (later calls replace the web-view sink only). An existing file larger
// than 40000 bytes is deleted first.
Result<void> install_logging(std::filesystem::path const& log_dir, EventSink* webview);

// Sets or clears the web-view target (the shell does this when the windows exist).
void set_log_event_sink(EventSink* webview);

// Where the standard-output target writes (the test driver keeps stdout for its answers).
void set_log_console_stream(std::FILE* stream);
// The stream of the standard-output target, also for diagnostics written beside the facility.
std::FILE* log_console_stream();

bool log_enabled(LogLevel level);

// Writes one record. target is the module path, e.g. "caldora_lib::mcp_manager"; message starts
// with its bracketed area ("[mcp] ...").
void log_record(LogLevel level, std::string_view target, std::string_view message);

inline void log_error(std::string_view target, std::string_view message) { log_record(LogLevel::Error, target, message); }
inline void log_warn(std::string_view target, std::string_view message) { log_record(LogLevel::Warn, target, message); }
inline void log_info(std::string_view target, std::string_view message) { log_record(LogLevel::Info, target, message); }
inline void log_debug(std::string_view target, std::string_view message) { log_record(LogLevel::Debug, target, message); }

// For tests: back to the dropping state, closing the file.
void reset_logging_for_tests();

} // namespace caldora
