// The tests' virtual clock: once switched on, the tick count reads it, and Sleep and
// WaitForInput advance it instead of sleeping, running the simulated peers as it moves.
#include <cstdio>
#include <cstdlib>

#include "test_hooks.h"

namespace plat {
namespace {

struct Clock {
    bool virtualOn = false;
    DWORD now = 0;
};
Clock clock_;

// Moves virtual time forward to target, stopping at every due time of queued input on the way
// so that peers see the line as it was at that moment.
void AdvanceTo(DWORD target) {
    if (detail::InPeer()) {
        // A peer that moved the clock would re-enter itself; that is a fault of the test.
        fprintf(stderr, "platform: a simulated peer must not advance the clock\n");
        abort();
    }
    for (;;) {
        DWORD due;
        if (detail::NextOpenSimDue(&due) && static_cast<int32_t>(due - clock_.now) > 0 &&
            static_cast<int32_t>(target - due) > 0) {
            clock_.now = due;
            detail::RunAllPeers();
            continue;
        }
        clock_.now = target;
        detail::RunAllPeers();
        return;
    }
}

}  // namespace

namespace detail {

bool VirtualClockOn() { return clock_.virtualOn; }
DWORD VirtualTicks() { return clock_.now; }
void ResetClock() { clock_ = Clock(); }

void VirtualSleep(DWORD ms) { AdvanceTo(clock_.now + ms); }

BOOL VirtualWait(DWORD ms) {
    if (AnyOpenSimInputDue()) {
        // Input already waiting: wake at once, but let a millisecond pass so that a caller that
        // waits without reading (or waits on another port) still reaches its time-out.
        AdvanceTo(clock_.now + 1);
        return TRUE;
    }
    DWORD target = clock_.now + ms;
    DWORD due;
    if (NextOpenSimDue(&due) && static_cast<int32_t>(target - due) > 0) target = due;
    AdvanceTo(target);
    return AnyOpenSimInputDue() ? TRUE : FALSE;
}

}  // namespace detail

namespace testing {

void UseVirtualClock(DWORD startTicks) {
    clock_.virtualOn = true;
    clock_.now = startTicks;
}

void UseRealClock() { clock_.virtualOn = false; }

void AdvanceClock(DWORD ms) {
    if (clock_.virtualOn) AdvanceTo(clock_.now + ms);
}

DWORD VirtualNow() { return clock_.now; }

}  // namespace testing
}  // namespace plat
