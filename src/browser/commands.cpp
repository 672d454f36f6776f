/*
 * Binds nine browser commands to a shared BrowserRunnerManager. Every handler unpacks the JSON
 * arguments, fills in defaults for optional flags and passes the call to one manager method, whose
 * Result<json> goes back unchanged. The handlers keep no state of their own; each captures a copy
 * of the shared_ptr, so the manager stays alive for as long as a handler exists.
 */
#include "browser/commands.hpp"

#include "browser/browser_runner.hpp"

namespace caldora {

void register_browser_commands(CommandRegistry& registry, std::shared_ptr<BrowserRunnerManager> manager)
{
    registry.bind("browser_create_session", [manager](CommandArgs const& a) -> Result<json> {
        CreateSessionOptions o;
        o.session_id = a.opt_string("sessionId");
        o.launch.url = a.opt_string("url");
        o.launch.headless = a.opt_boolean("headless").value_or(false);
        // Width and height are assigned separately and only when given, so an absent one keeps the
        // value the launch options start with.
        if (auto w = a.opt_u64("width"))
            o.launch.width = static_cast<std::uint32_t>(*w);
        if (auto h = a.opt_u64("height"))
            o.launch.height = static_cast<std::uint32_t>(*h);
        o.launch.user_agent = a.opt_string("userAgent");
        o.wait_until = a.opt_string("waitUntil");
        // Absent means unguarded. The flag has to be carried through here, since the manager sees
        // nothing but these options.
        o.guarded = a.opt_boolean("guarded").value_or(false);
        return manager->create_session(o);
    });
    registry.bind("browser_navigate", [manager](CommandArgs const& a) -> Result<json> {
        return manager->navigate(a.string("sessionId"), a.string("url"), a.opt_string("waitUntil"),
            a.opt_boolean("guarded").value_or(false));
    });
    registry.bind("browser_snapshot", [manager](CommandArgs const& a) -> Result<json> {
        return manager->snapshot(a.string("sessionId"), a.opt_u64("maxChars"));
    });
    registry.bind("browser_click", [manager](CommandArgs const& a) -> Result<json> {
        ClickOptions o;
        // All the ways of naming a target are passed on together; nothing here picks one or
        // demands that one be present.
        o.ref_id = a.opt_string("refId");
        o.selector = a.opt_string("selector");
        o.text = a.opt_string("text");
        o.exact = a.opt_boolean("exact").value_or(false);
        o.x = a.opt_number("x");
        o.y = a.opt_number("y");
        return manager->click(a.string("sessionId"), o);
    });
    registry.bind("browser_type", [manager](CommandArgs const& a) -> Result<json> {
        // Clear is the one flag in these handlers that defaults to true.
        return manager->type(a.string("sessionId"), a.opt_string("refId"), a.opt_string("selector"), a.string("text"),
            a.opt_boolean("clear").value_or(true));
    });
    registry.bind("browser_press", [manager](CommandArgs const& a) -> Result<json> {
        return manager->press(a.string("sessionId"), a.string("key"), a.opt_string("refId"), a.opt_string("selector"));
    });
    registry.bind("browser_scroll", [manager](CommandArgs const& a) -> Result<json> {
        return manager->scroll(a.string("sessionId"), a.opt_number("deltaX"), a.opt_number("deltaY"));
    });
    registry.bind("browser_screenshot", [manager](CommandArgs const& a) -> Result<json> {
        return manager->screenshot(a.string("sessionId"), a.opt_boolean("fullPage").value_or(false));
    });
    registry.bind("browser_close_session", [manager](CommandArgs const& a) -> Result<json> {
        return manager->close_session(a.string("sessionId"));
    });
}

} // namespace caldora
