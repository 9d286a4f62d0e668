// Read-ahead of a device over a descriptor: one read() takes what the system holds (up to the
// buffer's size) and ReadFile hands it out from there.
//
// A count that follows a read while bytes are held is answered from the buffer, without a look
// at the clock: a caller taking one character at a time pays for neither a system call nor a
// clock read per character. With nothing held, a count within a millisecond of the last look at
// the system (or of a wait that timed out with nothing come) answers nothing from there too, so
// that the few looks a driver makes between blocks cost no system call each. Any other count
// asks the system: the first after a wait saw input, one asked again while bytes are held with
// nothing read in between, and any that finds the buffer empty more than a millisecond after
// the last look; so a caller waiting for input sees it at once, and "nothing waiting" is never
// older than a millisecond (finer than a pseudo-terminal's own count, which lags the peer by
// milliseconds). While the caller is still taking held bytes the count can leave out what has
// come since they were taken from the system; it counts them once a count is asked again
// without a read.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "plat_internal.h"

namespace plat {
namespace detail {
namespace {

const uint64_t kLookAgainNs = 1000000;
// A read that sleeps for input returns with nothing after kAwaitReadTenths; one that returns
// with nothing much sooner did not sleep.
const uint64_t kAwaitLeastNs = 50000000;

// What the system holds for fd, as its input count says; false (error recorded) if the count
// is refused.
bool SystemInput(int fd, DWORD* count) {
    int in = 0;
    if (ioctl(fd, FIONREAD, &in) != 0) {
        Fail(errno);
        return false;
    }
    *count = in > 0 ? static_cast<DWORD>(in) : 0;
    return true;
}

// Hands out up to size held bytes; returns the count.
size_t TakeHeld(ReadAhead& r, uint8_t* out, size_t size) {
    size_t n = std::min(size, r.end - r.first);
    std::memcpy(out, r.bytes + r.first, n);
    r.first += n;
    if (r.first == r.end) r.first = r.end = 0;
    if (n > 0) r.readSinceLook = true;
    return n;
}

}  // namespace

// Bytes held here plus those the system holds, taking the latter into the buffer when it is
// time to look.
bool ReadAhead::Count(int fd, DWORD* count) {
    size_t held = end - first;
    if (readSinceLook && held > 0) {
        readSinceLook = false;
        *count = static_cast<DWORD>(held) + rest;
        return true;
    }
    uint64_t now = MonotonicNs();
    if (held == 0 && rest == 0 && !inputSeen && now - lookedAtNs <= kLookAgainNs) {
        readSinceLook = false;
        *count = 0;
        return true;
    }
    if (first > 0) {
        std::memmove(bytes, bytes + first, held);
        first = 0;
        end = held;
    }
    ssize_t n;
    do {
        n = ::read(fd, bytes + held, kReadAheadSize - held);
    } while (n < 0 && errno == EINTR);
    if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
        // End of file or a failure: with nothing held, answer exactly as the system's count
        // does (a hung-up device refuses it); otherwise the held bytes come first.
        if (held == 0) return SystemInput(fd, count);
        n = 0;
    }
    end = held + static_cast<size_t>(n > 0 ? n : 0);
    if (n > 0) quietMs = 0;
    rest = 0;
    if (end == kReadAheadSize && !SystemInput(fd, &rest)) rest = 0;  // the held bytes are
                                                                     // still a true count
    readSinceLook = false;
    inputSeen = false;
    lookedAtNs = now;
    *count = static_cast<DWORD>(end) + rest;
    return true;
}

bool ReadAhead::Read(int fd, uint8_t* out, DWORD size, DWORD* got) {
    if (size == 1 && Holds()) {  // the usual read: one character of those held
        *out = TakeOne();
        readSinceLook = true;
        *got = 1;
        return true;
    }
    return ReadOther(fd, out, size, got);
}

bool ReadAhead::ReadOther(int fd, uint8_t* out, DWORD size, DWORD* got) {
    if (Holds()) {
        // Held bytes first; the rest, if more is asked for, from the system without waiting.
        size_t n = TakeHeld(*this, out, size);
        if (n < size) {
            ssize_t more;
            do {
                more = ::read(fd, out + n, size - n);
            } while (more < 0 && errno == EINTR);
            if (more > 0) {
                quietMs = 0;
                n += static_cast<size_t>(more);
                DWORD took = static_cast<DWORD>(more);
                rest = rest > took ? rest - took : 0;
            }
            // A failure of that read shows at the next one.
        }
        *got = static_cast<DWORD>(n);
        return true;
    }
    // A small read goes through the buffer, so that what else has arrived is taken with it.
    bool ahead = size < kReadAheadSize;
    uint8_t* into = ahead ? bytes : out;
    size_t want = ahead ? kReadAheadSize : size;
    for (;;) {
        ssize_t n = ::read(fd, into, want);
        int unused;
        if (n == 0 && ioctl(fd, FIONREAD, &unused) != 0) {
            // End of file on a terminal in raw mode: the device was hung up (the other end of
            // a pseudo-terminal closed), after which its ioctls are refused too.
            Fail(EIO);
            return false;
        }
        if (n >= 0) {
            if (n > 0) quietMs = 0;
            if (ahead) {
                first = 0;
                end = static_cast<size_t>(n);
                rest = 0;
                inputSeen = false;
                lookedAtNs = MonotonicNs();
                n = static_cast<ssize_t>(TakeHeld(*this, out, size));
            }
            *got = static_cast<DWORD>(n);
            return true;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;  // nothing has arrived
        Fail(errno);
        return false;
    }
}

int ReadAhead::AwaitFill(int fd) {
    if (Holds()) return 1;
    uint64_t before = MonotonicNs();
    ssize_t n = ::read(fd, bytes, kReadAheadSize);
    uint64_t after = MonotonicNs();
    if (n > 0) {
        Filled(static_cast<size_t>(n), after);
        return 1;
    }
    if (n < 0 && errno == EINTR) return 0;
    // Nothing: the time the device sleeps ran out, or it returned at once (hung up).
    if (n < 0 || after - before < kAwaitLeastNs) return -1;
    NoteQuiet();
    return 0;
}

int ReadAhead::AwaitRest(int fd, DWORD count, DWORD quiet) {
    if (Holds()) return 1;
    ssize_t n;
    do {
        n = ::read(fd, bytes, kReadAheadSize);
    } while (n < 0 && errno == EINTR && !Interrupted());
    if (n <= 0) return -1;
    Filled(static_cast<size_t>(n), MonotonicNs());
    if (static_cast<DWORD>(n) >= count) return 1;
    quietMs = quiet;
    return 2;
}

int ReadAhead::TakeWaiting(int fd) {
    if (Holds()) return 1;
    ssize_t n;
    do {
        n = ::read(fd, bytes, kReadAheadSize);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        Filled(static_cast<size_t>(n), MonotonicNs());
        return 1;
    }
    // Nothing, a hang-up or a failure: the next count or read sees which.
    return 0;
}

void ReadAhead::Filled(size_t n, uint64_t now) {
    first = 0;
    end = n;
    rest = 0;
    quietMs = 0;
    lookedAtNs = now;
    inputSeen = false;
    readSinceLook = true;  // the count that follows answers from what this read took
}

void ReadAhead::Drop() {
    first = end = 0;
    rest = 0;
    quietMs = 0;
}

void ReadAhead::NoteQuiet() {
    // The system has just said that nothing has come: as good as a look that found nothing.
    readSinceLook = true;
    inputSeen = false;
    lookedAtNs = MonotonicNs();
    rest = 0;
}

}  // namespace detail
}  // namespace plat
