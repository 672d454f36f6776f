#pragma once
// When the web engine's own caret may stop blinking. WebKitGTK blinks the caret of the focused
// field forever, and each blink repaints and recomposites the whole window. The editor draws its
// own caret (blinking from a timer that stops after a while, as GTK's text fields do) and hides
// the engine's with a transparent caret colour, which the engine still blinks. So the engine's
// blink stops once the active window's focused field draws its own caret and nothing was typed
// or clicked for the blink time-out; the next key or button press starts it again, before the
// engine sees that press, so a field it focuses blinks at once.

#include <chrono>
#include <functional>
#include <map>
#include <string>

namespace caldora {

class CaretBlink {
public:
    using Clock = std::chrono::steady_clock;
    struct Hooks {
        std::function<void(bool stopped)> set_stopped; // called on each change only
        std::function<void(Clock::duration)> wake_in;  // asks for one call of wake() after this long
    };

    CaretBlink(Clock::duration timeout, Hooks hooks, Clock::time_point now);

    // A key or button press in any window.
    void input(Clock::time_point now);
    // The window's page tells whether its focused field draws its own caret.
    void page_caret(std::string const& window, bool own_caret, Clock::time_point now);
    void activated(std::string const& window, bool active, Clock::time_point now);
    // The window loaded a new page, or closed.
    void forget(std::string const& window, Clock::time_point now);
    void closed(std::string const& window, Clock::time_point now);
    void wake(Clock::time_point now);

    bool stopped() const { return m_stopped; }

private:
    struct Window {
        bool own_caret = false;
        bool active = false;
    };
    bool caret_unseen() const;
    void reconsider(Clock::time_point now);
    void set_stopped(bool stopped);

    Clock::duration m_timeout;
    Hooks m_hooks;
    std::map<std::string, Window, std::less<>> m_windows;
    Clock::time_point m_last_input;
    bool m_stopped = false;
    bool m_waking = false;
};

} // namespace caldora
