/*
 * Converts MCP server records between JSON and McpServerConfig, for command arguments as well as
 * for the configuration file. Loading runs in a fixed order: read the text, look for repeated
 * keys, parse, convert each entry, then append the built-in servers whose ids the file leaves
 * unused. The small *_from readers check one JSON value each and return an error text; TRY passes
 * it up, and load_mcp_config puts its prefix in front. The builtin flag is derived from the id
 * when reading and is never taken from the input.
 */
#include "mcp/mcp_config.hpp"

#include "common/text.hpp"
#include "common/unicode_text.hpp"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace caldora {

namespace {

// Keep in step with builtin_mcp_server_configs(): that function sets the builtin flag itself,
// while both readers decide it by looking the id up here.
constexpr std::string_view kBuiltinIds[] = { "puppeteer", "dorvex-weather-mcp-server", "time", "github", "filesystem" };

// nlohmann keeps the last of duplicate keys; the file format treats a repeated key as an error,
// so duplicates are found with a SAX pass first.
struct DuplicateKeyFinder : nlohmann::json_sax<json> {
    // One set of seen keys for each open object or array, so its size is the current nesting depth
    // that key() tests.
    std::vector<std::set<std::string>> stack;
    std::vector<int> kinds; // 1 object, 0 array
    // The repeated key as it is spelled in the text; left empty when no repeat was found.
    std::string duplicate;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, string_t const&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override
    {
        stack.emplace_back();
        kinds.push_back(1);
        return true;
    }
    bool key(string_t& k) override
    {
        // Both spellings count as one key, so {"autoConnect": true, "auto_connect": false} is a
        // repeat; the second spelling, `auto_connect`, is the one reported.
        auto name = k == "auto_connect" ? std::string("autoConnect") : k;
        // Server ids inside "mcpServers" may repeat (the last wins); the keys of one server, and
        // "mcpServers" itself, may not.
        bool const checked = stack.size() == 3 || (stack.size() == 1 && name == "mcpServers");
        // For {"mcpServers": {"a": {"env": {"K": "1"}}}} the depths are 1 for "mcpServers", 2 for
        // "a", 3 for "env" and 4 for "K", so "K" may repeat. Returning false ends the pass at the
        // first repeat.
        if (checked && !stack.back().insert(name).second) {
            duplicate = k;
            return false;
        }
        return true;
    }
    bool end_object() override
    {
        stack.pop_back();
        kinds.pop_back();
        return true;
    }
    bool start_array(std::size_t) override
    {
        // Arrays have no keys of their own but still add a level, which keeps the depth right for
        // objects inside them and matches the pop in end_array().
        stack.emplace_back();
        kinds.push_back(0);
        return true;
    }
    bool end_array() override
    {
        stack.pop_back();
        kinds.pop_back();
        return true;
    }
    // Stops without recording anything: load_mcp_config parses the same text again and takes the
    // syntax error from there.
    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const&) override { return false; }
};

// The value is passed on unchanged, surrounding spaces included; only an unset, blank or non-UTF-8
// TZ gives the fallback.
std::string tz_value()
{
    char const* tz = std::getenv("TZ");
    if (tz && utf8_valid(tz) && !unicode::is_blank(tz))
        return tz;
    return "Asia/Shanghai";
}

// Falls back to the working directory when HOME is unset or not valid UTF-8, so the filesystem
// server still gets a path argument.
std::string documents_dir()
{
    char const* home = std::getenv("HOME");
    if (home && utf8_valid(home))
        return std::string(home) + "/Documents";
    return ".";
}

// Matches the exact lower-case names that transport_name() writes; "SSE" is an error, and so is
// null.
Result<McpTransportType> transport_from(json const& v)
{
    if (v.is_string()) {
        auto s = v.get<std::string>();
        if (s == "stdio")
            return McpTransportType::Stdio;
        if (s == "sse")
            return McpTransportType::Sse;
        return Error { "unknown variant `" + s + "`, expected `stdio` or `sse`" };
    }
    return Error { "invalid type: " + json_type_name(v) + ", expected `stdio` or `sse`" };
}

// One element of the wrong type fails the whole list; nothing is skipped or converted.
Result<std::vector<std::string>> strings_from(json const& v)
{
    if (!v.is_array())
        return Error { "invalid type: " + json_type_name(v) + ", expected a sequence" };
    std::vector<std::string> out;
    for (auto const& s : v) {
        if (!s.is_string())
            return Error { "invalid type: " + json_type_name(s) + ", expected a string" };
        out.push_back(s.get<std::string>());
    }
    return out;
}

// Values must already be strings: {"PORT": 8080} is an error, {"PORT": "8080"} is accepted.
Result<std::map<std::string, std::string>> env_from(json const& v)
{
    if (!v.is_object())
        return Error { "invalid type: " + json_type_name(v) + ", expected a map" };
    std::map<std::string, std::string> out;
    for (auto const& [k, s] : v.items()) {
        if (!s.is_string())
            return Error { "invalid type: " + json_type_name(s) + ", expected a string" };
        out[k] = s.get<std::string>();
    }
    return out;
}

// Null means no value, while an empty string is kept as a value. Callers handle the missing key
// themselves.
Result<std::optional<std::string>> opt_string_from(json const& v)
{
    if (v.is_null())
        return std::optional<std::string>();
    if (!v.is_string())
        return Error { "invalid type: " + json_type_name(v) + ", expected a string" };
    return std::optional<std::string>(v.get<std::string>());
}

Result<bool> bool_from(json const& v)
{
    if (!v.is_boolean())
        return Error { "invalid type: " + json_type_name(v) + ", expected a boolean" };
    return v.get<bool>();
}

Result<std::string> string_from(json const& v)
{
    if (!v.is_string())
        return Error { "invalid type: " + json_type_name(v) + ", expected a string" };
    return v.get<std::string>();
}

// Checks the keys of one object for repeats, treating the alias as the same key.
Result<void> check_alias(json const& object)
{
    // In a parsed object identical keys have already been merged, so the two spellings are the
    // only repeat still visible. Having both is an error even if their values agree.
    if (object.contains("autoConnect") && object.contains("auto_connect"))
        return Error { "duplicate field `autoConnect`" };
    return {};
}

} // namespace

std::string_view transport_name(McpTransportType transport)
{
    return transport == McpTransportType::Sse ? "sse" : "stdio";
}

bool is_builtin_mcp_server_id(std::string_view id)
{
    for (auto b : kBuiltinIds) {
        if (b == id)
            return true;
    }
    return false;
}

// Compares the trimmed argument but removes the whole element: " ` " goes, "`x`" stays. The id
// must be exactly "github", so other servers keep such arguments.
void apply_github_rule(McpServerConfig& config)
{
    if (config.id != "github")
        return;
    std::erase_if(config.args, [](std::string const& a) { return unicode::trim_unicode_view(a) == "`"; });
}

// TZ and HOME are read on each call, so the time and filesystem arguments follow the environment
// at that moment. The order of this list is also the order in which load_mcp_config appends the
// servers.
std::vector<McpServerConfig> builtin_mcp_server_configs()
{
    auto make = [](std::string id, std::vector<std::string> args) {
        McpServerConfig c;
        // The name is copied before id is moved from; after the move only c.id may be used, as the
        // choice of command below does.
        c.name = id;
        c.id = std::move(id);
        c.builtin = true;
        c.command = c.id == "time" ? "uvx" : "npx";
        c.args = std::move(args);
        // These run packages fetched from a registry: connect only once the user turns them on.
        c.auto_connect = false;
        return c;
    };
    return {
        make("puppeteer", { "-y", "@modelcontextprotocol/server-puppeteer" }),
        make("dorvex-weather-mcp-server", { "-y", "@dorvex/weather-mcp-server" }),
        make("time", { "mcp-server-time", "--local-timezone=" + tz_value() }),
        make("github", { "-y", "@modelcontextprotocol/server-github" }),
        make("filesystem", { "-y", "@modelcontextprotocol/server-filesystem", documents_dir() }),
    };
}

// The array form is id, name, builtin, transport, command, args, env, url, autoConnect. The first
// two are required, and trailing elements may be left out and keep the struct's defaults. In the
// object form unknown keys are ignored. A missing transport stays Stdio here even when a url is
// given, unlike in load_mcp_config.
Result<McpServerConfig> mcp_config_from_json(json const& value)
{
    McpServerConfig c;
    if (value.is_array()) {
        if (value.size() < 2)
            return Error { "invalid length " + std::to_string(value.size()) + ", expected struct McpServerConfig with 9 elements" };
        if (value.size() > 9)
            return Error { "trailing characters" };
        c.id = TRY(string_from(value[0]));
        c.name = TRY(string_from(value[1]));
        if (value.size() > 3)
            c.transport = TRY(transport_from(value[3]));
        if (value.size() > 4)
            c.command = TRY(opt_string_from(value[4]));
        if (value.size() > 5)
            c.args = TRY(strings_from(value[5]));
        if (value.size() > 6)
            c.env = TRY(env_from(value[6]));
        if (value.size() > 7)
            c.url = TRY(opt_string_from(value[7]));
        if (value.size() > 8)
            c.auto_connect = TRY(bool_from(value[8]));
        // Only the type of the builtin element is checked and its value dropped; the id decides
        // the flag at the end.
        if (value.size() > 2)
            TRY(bool_from(value[2]));
    } else if (value.is_object()) {
        // Must come before the fields are read, since the branch for the two spellings below would
        // otherwise silently prefer autoConnect.
        TRY(check_alias(value));
        if (!value.contains("id"))
            return Error { "missing field `id`" };
        if (!value.contains("name"))
            return Error { "missing field `name`" };
        c.id = TRY(string_from(value["id"]));
        c.name = TRY(string_from(value["name"]));
        if (value.contains("builtin"))
            TRY(bool_from(value["builtin"]));
        if (value.contains("transport"))
            c.transport = TRY(transport_from(value["transport"]));
        if (value.contains("command"))
            c.command = TRY(opt_string_from(value["command"]));
        if (value.contains("args"))
            c.args = TRY(strings_from(value["args"]));
        if (value.contains("env"))
            c.env = TRY(env_from(value["env"]));
        if (value.contains("url"))
            c.url = TRY(opt_string_from(value["url"]));
        if (value.contains("autoConnect"))
            c.auto_connect = TRY(bool_from(value["autoConnect"]));
        else if (value.contains("auto_connect"))
            c.auto_connect = TRY(bool_from(value["auto_connect"]));
    } else {
        return Error { "invalid type: " + json_type_name(value) + ", expected struct McpServerConfig" };
    }
    // The flag always follows the id, whatever the caller sent.
    c.builtin = is_builtin_mcp_server_id(c.id);
    return c;
}

// Writes all nine keys, with null for an absent command or url, whereas persisted_mcp_config
// leaves such fields out.
json mcp_config_to_json(McpServerConfig const& c)
{
    json env = json::object();
    for (auto const& [k, v] : c.env)
        env[k] = v;
    return json {
        { "id", c.id },
        { "name", c.name },
        { "builtin", c.builtin },
        { "transport", transport_name(c.transport) },
        { "command", c.command ? json(*c.command) : json(nullptr) },
        { "args", c.args },
        { "env", env },
        { "url", c.url ? json(*c.url) : json(nullptr) },
        { "autoConnect", c.auto_connect },
    };
}

// User servers come first, then the remaining built-ins. Any bad entry fails the whole load, so a
// caller never receives a partial list.
Result<std::vector<McpServerConfig>> load_mcp_config(std::filesystem::path const& path)
{
    std::vector<McpServerConfig> servers;
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    // A missing file, or a status query that reports an error, skips the reading and leaves just
    // the built-ins.
    if (!ec && std::filesystem::exists(status)) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        // A file that exists but cannot be opened ends here as an error, so it cannot pass for a
        // file without servers.
        if (!in.good() && !in.eof())
            return Error { "读取 MCP 配置失败: 无法读取 " + path.string() };
        if (in.fail() && !in.eof())
            return Error { "读取 MCP 配置失败: 无法读取 " + path.string() };
        std::string text = ss.str();
        if (!utf8_valid(text))
            return Error { "读取 MCP 配置失败: stream did not contain valid UTF-8" };
        // Blank text is not valid JSON and would fail in the parser, so it has to be caught
        // before.
        if (!unicode::is_blank(text)) {
            DuplicateKeyFinder finder;
            bool sax_ok = json::sax_parse(text, &finder);
            // Asked before the real parse, which would keep the last value and hide the repeat. If
            // the text has a repeat and a later syntax error, the repeat is the one reported.
            if (!finder.duplicate.empty())
                return Error { "解析 MCP 配置失败: duplicate field `" + finder.duplicate + "`" };
            auto parsed_doc = parse_json(text);
            if (!parsed_doc.ok())
                return Error { "解析 MCP 配置失败: " + parsed_doc.error() };
            json doc = std::move(*parsed_doc);
            (void)sax_ok;
            if (!doc.is_object())
                return Error { "解析 MCP 配置失败: invalid type: " + json_type_name(doc) + ", expected struct ClaudeDesktopMcpConfig" };
            // A missing or null "mcpServers" means no user servers; other top-level keys are
            // ignored.
            if (doc.contains("mcpServers") && !doc["mcpServers"].is_null()) {
                auto const& entries = doc["mcpServers"];
                if (!entries.is_object())
                    return Error { "解析 MCP 配置失败: invalid type: " + json_type_name(entries) + ", expected a map" };
                for (auto const& [id, entry] : entries.items()) {
                    // The lambda gives TRY a Result to return from, so an error in one field
                    // leaves just this entry's conversion and gets the common prefix below.
                    auto parsed = [&]() -> Result<McpServerConfig> {
                        if (!entry.is_object())
                            return Error { "invalid type: " + json_type_name(entry) + ", expected struct ClaudeDesktopServerConfig" };
                        McpServerConfig c;
                        c.id = id;
                        // The id replaces a missing or null name only; "name": "" stays empty.
                        auto name = entry.contains("name") ? TRY(opt_string_from(entry["name"])) : std::optional<std::string>();
                        c.name = name.value_or(id);
                        c.command = entry.contains("command") ? TRY(opt_string_from(entry["command"])) : std::nullopt;
                        c.url = entry.contains("url") ? TRY(opt_string_from(entry["url"])) : std::nullopt;
                        // An explicit transport wins. Otherwise a url, even next to a command,
                        // selects Sse, and "url": null counts as having none.
                        if (entry.contains("transport") && !entry["transport"].is_null())
                            c.transport = TRY(transport_from(entry["transport"]));
                        else
                            c.transport = c.url ? McpTransportType::Sse : McpTransportType::Stdio;
                        if (entry.contains("args"))
                            c.args = TRY(strings_from(entry["args"]));
                        if (entry.contains("env"))
                            c.env = TRY(env_from(entry["env"]));
                        // At most one spelling can be present here, because the duplicate pass has
                        // already rejected a server with both.
                        if (entry.contains("autoConnect"))
                            c.auto_connect = TRY(bool_from(entry["autoConnect"]));
                        else if (entry.contains("auto_connect"))
                            c.auto_connect = TRY(bool_from(entry["auto_connect"]));
                        c.builtin = is_builtin_mcp_server_id(id);
                        apply_github_rule(c);
                        return c;
                    }();
                    if (!parsed.ok())
                        return Error { "解析 MCP 配置失败: " + parsed.error() };
                    servers.push_back(std::move(*parsed));
                }
            }
        }
    }
    // A user entry replaces the built-in of the same id as a whole, with no merging of fields: a
    // "time" entry without args ends up with empty args. A file with "time" and "local" yields 2 +
    // 4 = 6 servers.
    for (auto& builtin : builtin_mcp_server_configs()) {
        bool overridden = false;
        for (auto const& s : servers)
            overridden = overridden || s.id == builtin.id;
        if (!overridden)
            servers.push_back(std::move(builtin));
    }
    return servers;
}

// The id becomes the key, so of two servers with the same id the later one is written. The builtin
// flag is left out because loading derives it again. Built-ins passed in are written like the rest
// and override the generated ones on the next load, which fixes their TZ and HOME arguments at the
// saved values.
std::string persisted_mcp_config(std::vector<McpServerConfig> const& servers)
{
    json entries = json::object();
    for (auto const& s : servers) {
        json entry = json::object();
        entry["name"] = s.name;
        // Written even for the default: without it a Stdio server that has a url would be loaded
        // back as Sse.
        entry["transport"] = transport_name(s.transport);
        if (s.command)
            entry["command"] = *s.command;
        if (!s.args.empty())
            entry["args"] = s.args;
        if (!s.env.empty()) {
            json env = json::object();
            for (auto const& [k, v] : s.env)
                env[k] = v;
            entry["env"] = env;
        }
        if (s.url)
            entry["url"] = *s.url;
        entry["autoConnect"] = s.auto_connect;
        entries[s.id] = entry;
    }
    return json { { "mcpServers", entries } }.dump(2);
}

} // namespace caldora
