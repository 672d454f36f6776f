#pragma once
// When a window's page process ends unasked (a crash in the graphics driver, a memory limit), the
// window would stay empty: its page is loaded again. A page that ends again and again (one that
// crashes its process while it starts) is not reloaded in an endless loop: after a few restarts
// within a short time, the window shows a message instead.

#include <chrono>
#include <cstddef>
#include <deque>

namespace caldora {

class PageRestarts {
public:
    using Clock = std::chrono::steady_clock;

    PageRestarts(std::size_t most, Clock::duration within) : m_most(most), m_within(within) { }

    // The page process ended at `now`: true when the page is to be loaded again.
    bool ended(Clock::time_point now);

private:
    std::size_t m_most;
    Clock::duration m_within;
    std::deque<Clock::time_point> m_restarts;
};

} // namespace caldora
