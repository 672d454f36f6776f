#pragma once
// The script every application page gets before its own scripts run: the page interface
// window.__CALDORA_IPC__ (invoke, listen, unlisten, emit, emitTo, windowLabel) and the stand-ins
// of the built-in services for alert, confirm, Notification and outgoing links.

#include <string>
#include <string_view>

namespace caldora {

// The message-handler name the script posts to.
inline constexpr char const* kIpcHandlerName = "caldoraIpc";

// The script for one window. The nonce is known only to this script, so frames that did not get
// it (other origins) cannot post commands.
std::string page_script(std::string_view window_label, std::string_view nonce);

// The script that hands one event to a page: {event, payload}.
std::string event_delivery_script(std::string_view event, std::string_view payload_json);

} // namespace caldora
