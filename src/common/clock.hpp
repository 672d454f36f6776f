#pragma once
// Time as an interface, so tests control it where behaviour depends on it.

#include <chrono>
#include <cstdint>

namespace caldora {

class Clock {
public:
    virtual ~Clock() = default;
    // Unix epoch milliseconds.
    virtual std::int64_t now_ms() const = 0;
};

Clock& system_clock();

// A clock for tests: starts where it is set and moves only when told.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::int64_t start_ms) : m_now(start_ms) { }
    std::int64_t now_ms() const override { return m_now; }
    void set(std::int64_t ms) { m_now = ms; }
    void advance(std::int64_t ms) { m_now += ms; }

private:
    std::int64_t m_now;
};

} // namespace caldora
