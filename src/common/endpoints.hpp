#pragma once
// The endpoints record: every outside origin, allowed host and default key the application uses.
// Defaults are settings of the build (declared by the subsystem that uses them, next to its code);
// the installation and the test rig can override them. No secret is ever a literal in the source.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace caldora {

// The origin for an endpoint key, e.g. endpoint("wechat.api", "https://api.weixin.qq.com").
// Order: test rig "endpoints", then the installation settings file, then the default.
std::string endpoint(std::string_view key, std::string_view default_origin);

// An allow-list of hosts, overridable the same way (test rig "lists").
std::vector<std::string> endpoint_list(std::string_view key, std::vector<std::string> defaults);

// An installation setting such as a service's key: the environment variable CALDORA_<KEY>
// (upper-cased, '.' and '-' as '_'), then the test rig's "settings", then
// <data dir>/settings.json. nullopt or an empty value means "not configured".
std::optional<std::string> installation_setting(std::string_view key);

} // namespace caldora
