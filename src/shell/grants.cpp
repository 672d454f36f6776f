/*
 * Answers whether a page may call a command, use a path or open a URL, from a table read out of
 * JSON. parse() returns an error at the first part it rejects, so the lookups can rely on the form
 * of the keys and on the scope numbers. check() decides on the command and gathers its path
 * patterns into a GrantCheck, which path_allowed() then applies to a path. url_allowed() uses the
 * service scope named "opener" on its own. The matching goes through glob_match(), with path mode
 * on for paths but not for window labels or URLs.
 */
#include "shell/grants.hpp"

namespace caldora {

// The whole text has to match, not a part of it. Each call handles the first pattern element and
// recurses on the rest, so a pattern with several stars may try many splits of a long text.
bool glob_match(std::string_view pattern, std::string_view text, bool path_mode)
{
    if (pattern.empty())
        return text.empty();
    if (pattern.starts_with("**") && path_mode) {
        auto rest = pattern.substr(2);
        if (rest.starts_with('/'))
            if (glob_match(rest.substr(1), text, path_mode))
                return true;
        for (std::size_t i = 0; i <= text.size(); ++i)
            if (glob_match(rest, text.substr(i), path_mode))
                return true;
        return false;
    }
    if (pattern.front() == '*') {
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (glob_match(pattern.substr(1), text.substr(i), path_mode))
                return true;
            if (i < text.size() && path_mode && text[i] == '/')
                return false;
        }
        return false;
    }
    if (text.empty())
        return false;
    if (pattern.front() == '?' ? !(path_mode && text.front() == '/') : pattern.front() == text.front())
        return glob_match(pattern.substr(1), text.substr(1), path_mode);
    return false;
}

namespace {

Result<PathScope> parse_scope(json const& value)
{
    if (!value.is_object())
        return Error { "scope is not an object" };
    PathScope scope;
    for (auto const* member : { "allow", "deny" }) {
        auto it = value.find(member);
        if (it == value.end())
            continue;
        if (!it->is_array())
            return Error { std::string("scope ") + member + " is not a list" };
        for (auto const& p : *it) {
            if (!p.is_string())
                return Error { "scope pattern is not a string" };
            (std::string_view(member) == "allow" ? scope.allow : scope.deny).push_back(p.get<std::string>());
        }
    }
    return scope;
}

} // namespace

Result<GrantTable> GrantTable::parse(json const& doc)
{
    GrantTable table;
    if (!doc.is_object() || !doc.contains("windows") || !doc.contains("commands"))
        return Error { "grant table lacks windows or commands" };
    for (auto const& w : doc["windows"]) {
        if (!w.is_string() || w.get<std::string>().empty())
            return Error { "invalid window-label pattern in the grants" };
        table.m_windows.push_back(w.get<std::string>());
    }
    // A missing context counts as local; another string rejects the whole table.
    if (doc.value("context", std::string("local")) != "local")
        return Error { "grants must be limited to the application's own content" };
    if (auto it = doc.find("scopes"); it != doc.end())
        for (auto const& [k, v] : it->items()) {
            int number = 0;
            try {
                number = std::stoi(k);
            } catch (...) {
                return Error { "invalid scope number " + k };
            }
            table.m_scopes[number] = TRY(parse_scope(v));
        }
    if (auto it = doc.find("serviceScopes"); it != doc.end())
        for (auto const& [k, v] : it->items())
            table.m_service_scopes[k] = TRY(parse_scope(v));
    // Runs after the scopes are read, because a numbered entry is accepted only if its scope is
    // already in the table; check() relies on this when it calls at().
    for (auto const& [key, entries] : doc["commands"].items()) {
        if (!key.starts_with("plugin:") || key.find('|') == std::string::npos || !entries.is_array() || entries.empty())
            return Error { "invalid grant row " + key };
        std::vector<GrantEntry> parsed;
        for (auto const& e : entries) {
            if (e.is_null())
                parsed.push_back({});
            else if (e.is_number_integer() && table.m_scopes.contains(e.get<int>()))
                parsed.push_back({ e.get<int>() });
            else
                return Error { "invalid grant entry of " + key };
        }
        table.m_commands[key] = std::move(parsed);
    }
    return table;
}

bool GrantTable::window_allowed(std::string_view label) const
{
    for (auto const& pattern : m_windows)
        if (glob_match(pattern, label))
            return true;
    return false;
}

GrantCheck GrantTable::check(std::string_view key, std::string_view label, bool app_content) const
{
    GrantCheck result;
    auto it = m_commands.find(key);
    if (it == m_commands.end()) {
        result.refusal = std::string(key) + " not allowed. Command not found in the grants of this application";
        return result;
    }
    if (!app_content) {
        result.refusal = std::string(key) + " not allowed: the calling page is not the application's own content";
        return result;
    }
    if (!window_allowed(label)) {
        result.refusal = std::string(key) + " not allowed on window \"" + std::string(label) + "\"";
        return result;
    }
    result.allowed = true;
    // Skips the 7 characters of "plugin:" and stops before the bar: in "plugin:fs|read_dir" the
    // bar is at index 9, so the length is 2 and the service is "fs". The key was found in the
    // table, and parse() lets in no key without both parts.
    std::string_view const service = key.substr(7, key.find('|') - 7);
    bool any_scoped = false;
    for (auto const& entry : it->second) {
        if (!entry.scope)
            continue;
        // One scoped entry is enough: where scoped and unscoped entries are mixed, the command
        // stays limited to the allow lists.
        any_scoped = true;
        auto const& scope = m_scopes.at(*entry.scope);
        result.fs_scope.allow.insert(result.fs_scope.allow.end(), scope.allow.begin(), scope.allow.end());
        result.fs_scope.deny.insert(result.fs_scope.deny.end(), scope.deny.begin(), scope.deny.end());
    }
    if (auto s = m_service_scopes.find(service); s != m_service_scopes.end()) {
        result.fs_scope.allow.insert(result.fs_scope.allow.end(), s->second.allow.begin(), s->second.allow.end());
        result.fs_scope.deny.insert(result.fs_scope.deny.end(), s->second.deny.begin(), s->second.deny.end());
    }
    // A command granted with no command scope at all (exists, read_file, ...) is limited only by
    // denials: the page reads images next to the open document wherever it lies.
    result.path_unrestricted = !any_scoped;
    return result;
}

// For a refused check both lists are empty and path_unrestricted is false, so the answer is no for
// every path.
bool GrantTable::path_allowed(GrantCheck const& check, std::string_view path)
{
    for (auto const& pattern : check.fs_scope.deny)
        if (glob_match(pattern, path, true))
            return false;
    if (check.path_unrestricted)
        return true;
    for (auto const& pattern : check.fs_scope.allow)
        if (glob_match(pattern, path, true))
            return true;
    return false;
}

bool GrantTable::url_allowed(std::string_view url) const
{
    auto it = m_service_scopes.find("opener");
    if (it == m_service_scopes.end())
        return false;
    // Without path mode a star also crosses slashes, so one star can cover the rest of a URL, path
    // included.
    for (auto const& pattern : it->second.deny)
        if (glob_match(pattern, url))
            return false;
    for (auto const& pattern : it->second.allow)
        if (glob_match(pattern, url))
            return true;
    return false;
}

} // namespace caldora
