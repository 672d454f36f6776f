/*
 * Binds handlers to names from the command table and calls them in-process, or sends requests to a
 * separate driver process. A call goes through table lookup, argument validation and handler
 * lookup, and each failure there returns an Error rather than throwing.
 */
#include "support/test_commands.hpp"

#include "common/command_table.hpp"
#include "common/process.hpp"
#include "common/text.hpp"

#include <cstdlib>
#include <stdexcept>

namespace caldora::test {

void TestCommands::bind(std::string_view name, CommandHandler handler)
{
    if (!find_command(name))
        throw std::logic_error("binding unknown command " + std::string(name));
    // emplace keeps the first handler when the name is already present, so a second bind throws
    // without replacing it.
    if (!m_handlers.emplace(std::string(name), std::move(handler)).second)
        throw std::logic_error("command bound twice: " + std::string(name));
}

Result<json> TestCommands::call(std::string_view name, json const& args) const
{
    auto const* spec = find_command(name);
    if (!spec)
        return Error { "Command " + std::string(name) + " not found" };
    // Runs before the handler lookup, so bad arguments are reported even for a command this test
    // never bound.
    TRY(validate_args(*spec, args));
    auto it = m_handlers.find(std::string(name));
    if (it == m_handlers.end())
        return Error { std::string(name) + ": not bound in this test" };
    CommandArgs command_args(spec->name, args);
    return it->second(command_args);
}

std::vector<json> invoke_lines(std::vector<json> const& requests, std::chrono::seconds timeout)
{
    char const* binary = std::getenv("CALDORA_INVOKE");
    if (!binary || !*binary)
        throw std::runtime_error("CALDORA_INVOKE is not set (run the test through ctest)");
    // One request per line: dump() without an indent escapes newlines inside strings, so a request
    // can't span two lines.
    std::string input;
    for (auto const& r : requests)
        input += r.dump() + "\n";
    ProcessOptions options;
    options.argv = { binary };
    options.input = input;
    options.timeout = timeout;
    auto result = run_process(options);
    if (!result.ok())
        throw std::runtime_error("caldora-invoke: " + result.error());
    if (result->timed_out)
        throw std::runtime_error("caldora-invoke timed out; stderr: " + result->err);
    std::vector<json> lines;
    for (auto const& line : split(result->out, '\n')) {
        // Blank lines, such as the piece after a final newline, would make json::parse throw.
        if (!trim(line).empty())
            lines.push_back(json::parse(line));
    }
    return lines;
}

} // namespace caldora::test
