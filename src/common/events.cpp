/*
 * Gives callers one shared sink that drops events, built on first use and kept.
 */
#include "common/events.hpp"

namespace caldora {

namespace {
class NullEventSink final : public EventSink {
public:
    void emit(std::string const&, json const&) override { }
};
} // namespace

EventSink& null_event_sink()
{
    static NullEventSink sink;
    return sink;
}

} // namespace caldora
