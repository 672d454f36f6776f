#pragma once
// The capability grants of the built-in services, compiled in: for every allowed command key
// ("plugin:fs|read_dir"), the windows that may call it, from which content, within which scopes.

#include "common/json.hpp"
#include "common/result.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace caldora {

struct PathScope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct GrantEntry {
    std::optional<int> scope; // command scope number, absent for an unscoped entry
};

struct GrantCheck {
    bool allowed = false;
    std::string refusal;         // the message of a refused call
    PathScope fs_scope;          // union of the entries' command scopes and the service-wide scope
    bool path_unrestricted = false; // granted without any command scope: no path limit of its own
};

class GrantTable {
public:
    static Result<GrantTable> parse(json const& document);

    // Whether the page in window `label` may call `key`; `app_content` is false for any page that
    // is not the application's own.
    GrantCheck check(std::string_view key, std::string_view label, bool app_content) const;

    // Whether a path passes a check's scope (deny wins, then allow).
    static bool path_allowed(GrantCheck const& check, std::string_view path);
    // Whether the opener may open this URL.
    bool url_allowed(std::string_view url) const;

    std::size_t size() const { return m_commands.size(); }
    bool window_allowed(std::string_view label) const;

private:
    std::vector<std::string> m_windows;
    std::map<int, PathScope> m_scopes;
    std::map<std::string, PathScope, std::less<>> m_service_scopes;
    std::map<std::string, std::vector<GrantEntry>, std::less<>> m_commands;
};

// Shell-style glob: '*' any run of characters, '?' one character. With path_mode, '*' stops at
// '/' and '**' crosses it.
bool glob_match(std::string_view pattern, std::string_view text, bool path_mode = false);

} // namespace caldora
