#pragma once
// The test rig. When CALDORA_TEST_CONFIG names a JSON file, the core reads from it:
//   "endpoints":  { "<endpoint key>": "<origin>" }      overrides of outside services' origins
//   "lists":      { "<list key>": ["host", ...] }        overrides of allow-lists
//   "settings":   { "<setting key>": "<value>" }         installation settings (service keys)
//   "connectTo":  ["host:port:127.0.0.1:port", ...]      libcurl CURLOPT_CONNECT_TO routes
//   "caFile":     "/path/ca.pem"                          trusted CA for TLS (libcurl, Beast)
//   "resolve":    { "host": ["1.2.3.4", ...] }           resolver table for address guards
//   "timeScale":  0.01                                     factor for polls, retries, time-outs
//   "proxy":      "http://127.0.0.1:port"                  the HTTP proxy libcurl uses (none by default)
// With such a file, every outgoing HTTP request and configured origin must be loopback,
// "localhost" or a ".test" name; anything else is refused.

#include "common/json.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace caldora {

struct ConnectRoute {
    std::string host;
    int port = 0;
    std::string target_host;
    int target_port = 0;
};

struct TestConfig {
    json endpoints = json::object();
    json lists = json::object();
    json settings = json::object();
    std::vector<ConnectRoute> connect_to;
    std::optional<std::string> ca_file;
    std::map<std::string, std::vector<std::string>> resolve;
    double time_scale = 1.0;
    std::optional<std::string> proxy;
};

// The active test configuration, or nullptr in production. Read once; a malformed file aborts
// the process with a message (tests must not silently run against real services).
TestConfig const* test_config();

// Re-reads CALDORA_TEST_CONFIG (tests change it between cases).
void reload_test_config();

// True for loopback addresses, "localhost" and names ending in ".test".
bool is_test_host(std::string_view host);

// Where a connection to host:port really goes under the rig (for non-libcurl clients such as the
// WebSocket ones); nullopt: connect as usual.
std::optional<ConnectRoute> test_route(std::string_view host, int port);

// Addresses the rig's resolver table gives for host; nullopt: not in the table.
std::optional<std::vector<std::string>> test_resolve(std::string_view host);

} // namespace caldora
