// The application's interrupt (a Ctrl-C or SIGTERM that its signal handler has recorded), as
// the device operations and waits see it: once the flag it registered is set, no wait of the
// platform goes on and no read hands out more, so that a driver's step in progress ends within
// a fraction of a second instead of running its time out. Writes still go, but only a few
// characters may wait for room, kInterruptGraceMs at most after the interrupt was first seen:
// the CANs that tell the other end of a cancel, behind a line that is draining; data that would
// wait is abandoned at once.
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>

#include "plat_internal.h"

namespace plat {
namespace {

const volatile sig_atomic_t* interruptFlag = nullptr;
std::atomic<uint64_t> interruptSeenNs{0};

}  // namespace

void SetInterruptFlag(const volatile sig_atomic_t* flag) {
    interruptFlag = flag;
    interruptSeenNs = 0;
    detail::DropAllViews();  // they hold the flag they look at
}

BOOL InterruptSeen() { return detail::Interrupted() ? TRUE : FALSE; }

namespace detail {

const volatile sig_atomic_t* InterruptFlag() { return interruptFlag; }

bool Interrupted() {
    if (interruptFlag == nullptr || *interruptFlag == 0) return false;
    uint64_t unseen = 0;
    interruptSeenNs.compare_exchange_strong(unseen, MonotonicNs());
    return true;
}

bool WriteMayWait(size_t) {
    if (!Interrupted()) return true;
    return MonotonicNs() - interruptSeenNs < static_cast<uint64_t>(kInterruptGraceMs) * 1000000ull;
}

int WaitSliceMs(int ms) {
    if (interruptFlag == nullptr || (ms >= 0 && ms <= kInterruptSliceMs)) return ms;
    return kInterruptSliceMs;
}

namespace {

timespec FromNs(uint64_t ns) {
    return timespec{static_cast<time_t>(ns / 1000000000ull), static_cast<long>(ns % 1000000000ull)};
}

// ppoll() with the signals held off while the flag is looked at and let in only inside it.
int PollWithSignalsIn(pollfd* fds, nfds_t count, const timespec& limit) {
    sigset_t all, open;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &open);
    int rc = -1;
    int error = EINTR;
    if (!Interrupted()) {
        rc = ppoll(fds, count, &limit, &open);
        error = errno;
    }
    pthread_sigmask(SIG_SETMASK, &open, nullptr);
    errno = error;
    return rc;
}

}  // namespace

int PollUntilInterrupted(pollfd* fds, nfds_t count, int ms) {
    if (interruptFlag == nullptr) return poll(fds, count, ms);
    int slice = ms < 0 || ms > kOtherThreadSliceMs ? kOtherThreadSliceMs : ms;
    return PollWithSignalsIn(fds, count, FromNs(static_cast<uint64_t>(slice) * 1000000ull));
}

bool SleepUntilInterrupted(uint64_t ns) {
    timespec left = FromNs(ns);
    if (interruptFlag == nullptr) {
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
        return true;
    }
    return PollWithSignalsIn(nullptr, 0, left) == 0;
}

}  // namespace detail
}  // namespace plat
