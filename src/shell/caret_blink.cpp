/*
 * Decides when the engine's caret blink is stopped, from the state of the windows and the time of
 * the last input. Each event updates its part of that state and then calls reconsider(), which
 * switches the blink or asks for a wake-up. The current time comes in as an argument, so the class
 * reads no clock itself.
 */
#include "shell/caret_blink.hpp"

#include <algorithm>

namespace caldora {

CaretBlink::CaretBlink(Clock::duration timeout, Hooks hooks, Clock::time_point now)
    : m_timeout(timeout)
    , m_hooks(std::move(hooks))
    , m_last_input(now)
{
}

void CaretBlink::input(Clock::time_point now)
{
    m_last_input = now;
    // reconsider() does not restart the blink while an unseen caret still has time left, so it has
    // to happen here.
    set_stopped(false);
    reconsider(now);
}

void CaretBlink::page_caret(std::string const& window, bool own_caret, Clock::time_point now)
{
    m_windows[window].own_caret = own_caret;
    reconsider(now);
}

void CaretBlink::activated(std::string const& window, bool active, Clock::time_point now)
{
    m_windows[window].active = active;
    reconsider(now);
}

void CaretBlink::forget(std::string const& window, Clock::time_point now)
{
    // The active flag stays, since a page load does not change which window is active; find()
    // avoids adding an entry for an unknown window.
    if (auto it = m_windows.find(window); it != m_windows.end())
        it->second.own_caret = false;
    reconsider(now);
}

void CaretBlink::closed(std::string const& window, Clock::time_point now)
{
    m_windows.erase(window);
    reconsider(now);
}

void CaretBlink::wake(Clock::time_point now)
{
    m_waking = false;
    reconsider(now);
}

bool CaretBlink::caret_unseen() const
{
    return std::ranges::any_of(m_windows, [](auto const& w) { return w.second.active && w.second.own_caret; });
}

void CaretBlink::reconsider(Clock::time_point now)
{
    if (!caret_unseen()) {
        set_stopped(false);
        return;
    }
    auto const due = m_last_input + m_timeout;
    if (now >= due) {
        set_stopped(true);
        return;
    }
    // One wake-up at a time; an early one (a press came meanwhile) asks again for the rest.
    if (!m_waking) {
        m_waking = true;
        m_hooks.wake_in(due - now);
    }
}

void CaretBlink::set_stopped(bool stopped)
{
    if (stopped == m_stopped)
        return;
    m_stopped = stopped;
    m_hooks.set_stopped(stopped);
}

} // namespace caldora
