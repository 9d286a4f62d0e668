// Time and waiting: the millisecond tick count, Sleep, and WaitForInput, which sleeps in poll()
// until a character arrives on an open device or the time is up. Under the tests' virtual
// clock (testing/virtual_clock.cpp, in test builds only) the same calls advance virtual time.
#include <poll.h>
#include <time.h>

#include "plat_internal.h"

namespace plat {
namespace {

DWORD RealTicks() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    unsigned long long ms = static_cast<unsigned long long>(ts.tv_sec) * 1000ull +
                            static_cast<unsigned long long>(ts.tv_nsec) / 1000000ull;
    return static_cast<DWORD>(ms);
}

void RealSleep(DWORD ms) {
    timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR && !detail::Interrupted()) {
    }
}

// True if input is waiting on an open device where the descriptors cannot show it; sets *due
// to the earliest time at which such input is next due (found false if none).
bool InputWaiting(detail::Device* const* open, int count, DWORD* due, bool* found) {
    *found = false;
    for (int i = 0; i < count; ++i) {
        if (open[i]->InputWaiting()) return true;
        DWORD t;
        if (open[i]->NextInputDue(&t)) {
            if (!*found || static_cast<int32_t>(t - *due) < 0) *due = t;
            *found = true;
        }
    }
    return false;
}

// Waits on the descriptors of the open devices (and on the due times of their other input).
// count > 1: a device alone waits on, after the first character, for the rest of a batch.
int WaitOn(detail::Device* const* open, int openCount, DWORD ms, DWORD count, DWORD* firstMs) {
    DWORD start = RealTicks();
    *firstMs = 0;
    pollfd fds[detail::kMaxDevices];
    detail::Device* polled[detail::kMaxDevices];
    nfds_t polledCount = 0;
    for (int i = 0; i < openCount; ++i) {
        int fd = open[i]->WaitDescriptor();
        if (fd < 0) continue;
        fds[polledCount] = {fd, POLLIN, 0};
        polled[polledCount++] = open[i];
    }
    // The usual wait, a thread's one port: the device sleeps in a read that takes what comes
    // (one system call per wake-up where a poll and a read would be two); for a batch, it
    // polls for the first character and then sleeps in a read that takes the rest, or, while
    // the batch flows at the line's pace, sleeps on the timer through most of it first.
    bool alone = openCount == 1 && polledCount == 1;
    bool batch = alone && count > 1;
    if (batch && !polled[0]->InputWaiting() && polled[0]->FellQuiet(ms))
        return WAIT_LINE_QUIET;
    for (;;) {
        DWORD due;
        bool dueFound;
        // Interrupted: the caller's next read fails and ends its wait.
        if (detail::Interrupted()) return TRUE;
        if (InputWaiting(open, openCount, &due, &dueFound)) return TRUE;
        DWORD spent = RealTicks() - start;
        if (spent >= ms) return FALSE;
        DWORD left = ms - spent;
        if (batch && !dueFound) {
            DWORD firstAt = 0;
            int came = polled[0]->AwaitPaced(count, left, &firstAt);
            if (came > 0) {
                *firstMs = spent + firstAt;
                return TRUE;
            }
            if (came == 0) continue;  // nothing came in that time: wait on for the rest
        }
        if (alone && !batch && !dueFound) {
            int came = polled[0]->AwaitInput(left);
            if (came > 0) {
                *firstMs = RealTicks() - start;
                return TRUE;
            }
            // Nothing came: a long wait polls on (one read served the answer due soon).
            if (came == 0 && left < detail::kPollFromMs) continue;
            alone = false;  // the device cannot, or was hung up: poll it, as any other
        }
        if (dueFound) {
            DWORD untilDue = due - RealTicks();
            if (static_cast<int32_t>(untilDue) < 0) untilDue = 0;
            if (untilDue < left) left = untilDue + 1;
        }
        int timeout = left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
        int n = detail::PollUntilInterrupted(polledCount == 0 ? nullptr : fds, polledCount, timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            RealSleep(left);  // cannot poll: still never spin
            continue;
        }
        if (n == 0) {
            for (nfds_t i = 0; i < polledCount; ++i)
                if (fds[i].fd >= 0) polled[i]->Waited(false);
            continue;
        }
        bool input = false;
        for (nfds_t i = 0; i < polledCount; ++i) {
            if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                // A hung-up device reports "readable" for ever, with nothing to read; wait on
                // the others for the rest of the time. The next read reports the hang-up.
                fds[i].fd = -1;
                batch = false;
            } else if (fds[i].revents & POLLIN) {
                // The next count of this device asks the system, which has input for it.
                polled[i]->Waited(true);
                input = true;
            }
        }
        if (!input) continue;
        *firstMs = RealTicks() - start;
        if (batch && !detail::Interrupted()) (void)polled[0]->AwaitRest(count, ms);
        return TRUE;
    }
}

int RealWait(DWORD ms, DWORD count, DWORD* firstMs) {
    int openCount = 0;
    std::shared_ptr<detail::Device> only = detail::OnlyOpenDevice(&openCount);
    if (openCount <= 1) {
        detail::Device* one = only.get();
        return WaitOn(&one, one != nullptr ? 1 : 0, ms, count, firstMs);
    }
    // The references keep the records alive while this thread waits on them.
    std::shared_ptr<detail::Device> refs[detail::kMaxDevices];
    detail::Device* open[detail::kMaxDevices];
    openCount = detail::OpenDevices(refs);
    for (int i = 0; i < openCount; ++i) open[i] = refs[i].get();
    return WaitOn(open, openCount, ms, count, firstMs);
}

}  // namespace

namespace detail {
DWORD Now() { return VirtualClockOn() ? VirtualTicks() : RealTicks(); }

uint64_t MonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}
}  // namespace detail

DWORD GetTickCount() { return detail::Now(); }

void Sleep(DWORD ms) {
    detail::FlushGathered();  // a caller that writes and then sleeps has its bytes sent first
    if (detail::VirtualClockOn())
        detail::VirtualSleep(ms);
    else
        RealSleep(ms);
}

BOOL WaitForInput(DWORD ms) {
    DWORD firstMs;
    return WaitForCharacters(ms, 1, &firstMs) != 0 ? TRUE : FALSE;
}

int WaitForCharacters(DWORD ms, DWORD count, DWORD* firstMs) {
    detail::FlushGathered();  // the answer being waited for may be to bytes still queued
    if (!detail::VirtualClockOn()) return RealWait(ms, count, firstMs);
    // The simulated devices hand out what is due as it comes: no batch there.
    DWORD start = detail::VirtualTicks();
    BOOL woke = detail::VirtualWait(ms);
    *firstMs = detail::VirtualTicks() - start;
    return woke;
}

}  // namespace plat
