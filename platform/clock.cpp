/*
 * Returns the local time, either from a clock a caller installed with SetLocalClock or from the
 * system clock, and registers a platform-layer reset that removes any installed clock.
 */
#include "platform/clock.h"

#include "platform/process_state.h"

namespace platform {
namespace {

struct ClockState {
    std::function<std::tm()> source;
};
ClockState g_clock;

}  // namespace

std::tm LocalNow() {
    if (g_clock.source) return g_clock.source();
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // localtime_r fills the caller's tm rather than a shared static one, so concurrent callers do
    // not overwrite each other's result.
    localtime_r(&now, &tm);
    return tm;
}

void SetLocalClock(std::function<std::tm()> clock) {
    g_clock.source = std::move(clock);
}
namespace {
// An empty function leaves source false, so after a reset LocalNow falls back to the system clock.
const platform::StateReset kResetLocalClock{platform::StateLayer::kPlatform,
                                            [] { SetLocalClock({}); }};
}  // namespace

}  // namespace platform
