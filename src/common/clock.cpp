/*
 * Supplies the real wall clock as one shared object, created on the first call to system_clock().
 */
#include "common/clock.hpp"

namespace caldora {

namespace {

class SystemClock final : public Clock {
public:
    std::int64_t now_ms() const override
    {
        using namespace std::chrono;
        // The lookup before :: skips functions, so this names the std::chrono type and not
        // caldora::system_clock().
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
};

} // namespace

Clock& system_clock()
{
    static SystemClock clock;
    return clock;
}

} // namespace caldora
