#pragma once
// The script every application page gets before its own scripts run: the page interface
// window.__CALDORA_IPC__ (invoke, listen, unlisten, emit, emitTo, windowLabel, endpoints) and the stand-ins
// of the built-in services for alert, confirm, Notification and outgoing links, and the report of
// fields that draw their own caret (see caret_blink.hpp).

#include "common/json.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace caldora {

// The message-handler name the script posts to.
inline constexpr char const* kIpcHandlerName = "caldoraIpc";
// The handler the script tells whether the focused field draws its own caret (true or false).
inline constexpr char const* kCaretHandlerName = "caldoraCaret";

// The script for one document of a window. The nonce is known only to this script, so documents
// that did not get it cannot post commands. The script does nothing outside a top-level document
// of `origins` (the application's). `endpoints` (key -> origin) are the outside addresses the page
// reaches itself that the installation has set; the page keeps its defaults for the rest.
std::string page_script(std::string_view window_label, std::string_view nonce, json const& endpoints,
    std::vector<std::string> const& origins);

// The installation's origins for the services the page calls directly (PlantUML rendering).
json page_endpoints();

// The script that hands one event to a page: {event, payload}.
std::string event_delivery_script(std::string_view event, std::string_view payload_json);

} // namespace caldora
