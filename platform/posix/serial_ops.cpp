// The serial device operations on an open handle, for real devices (ioctls on the descriptor)
// and for simulated ones (the test's record). Line settings themselves are converted in
// termios_settings.cpp.
//
// Sections: settings, queues and time-outs; modem lines and break; status and errors; reading
// and writing.
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cstring>

#include "plat_internal.h"

namespace plat {
namespace {

using detail::Device;
using detail::Fail;
using detail::Faulted;
using detail::Lookup;
using detail::kReadAheadSize;
using testing::Op;

bool SimRefuses(const detail::SimState& s, const DCB& dcb) {
    if (s.refuseAll) return true;
    return std::find(s.refusedRates.begin(), s.refusedRates.end(), dcb.BaudRate) !=
           s.refusedRates.end();
}

BOOL ModemBits(int fd, unsigned long request, int bits) {
    if (ioctl(fd, request, &bits) != 0) {
        Fail(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL Ioctl0(int fd, unsigned long request) {
    if (ioctl(fd, request) != 0) {
        Fail(errno);
        return FALSE;
    }
    return TRUE;
}

// ---- read-ahead of real devices ---------------------------------------------------------------
// One read() takes what the system holds (up to the buffer's size) and ReadFile hands it out
// from there. A count that follows a read, or a wait that timed out with nothing come, within a
// millisecond of that look at the system, is answered from the buffer (nothing held then means
// nothing had come at that look); any other count asks the system: a count asked again with
// nothing read in between, and the first after WaitForInput saw input, so a caller polling the
// count, or waiting for input, sees new input at once. A count is thus never older than a
// millisecond, which is finer than a pseudo-terminal's own input count, which lags the peer by
// milliseconds.

const uint64_t kLookAgainNs = 1000000;

uint64_t MonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

size_t Held(const Device& d) { return d.readAheadEnd - d.readAheadFirst; }

void DropReadAhead(Device& d) {
    d.readAheadFirst = d.readAheadEnd = 0;
    d.readAheadRest = 0;
}

// What the system holds for the device, as its input count says; false (error recorded) if
// the count is refused.
bool SystemInput(const Device& d, DWORD* count) {
    int in = 0;
    if (ioctl(d.fd, FIONREAD, &in) != 0) {
        Fail(errno);
        return false;
    }
    *count = in > 0 ? static_cast<DWORD>(in) : 0;
    return true;
}

// The input count of a real device: bytes held here plus those the system holds, taking the
// latter into the buffer when it is time to look. Fails as the system's own count would.
bool CountInput(Device& d, DWORD* count) {
    uint64_t now = MonotonicNs();
    size_t held = Held(d);
    if (d.readSinceLook && now - d.lookedAtNs <= kLookAgainNs &&
        (held > 0 || d.readAheadRest == 0)) {
        d.readSinceLook = false;
        *count = static_cast<DWORD>(held) + d.readAheadRest;
        return true;
    }
    if (d.readAheadFirst > 0) {
        std::memmove(d.readAhead, d.readAhead + d.readAheadFirst, held);
        d.readAheadFirst = 0;
        d.readAheadEnd = held;
    }
    ssize_t n;
    do {
        n = ::read(d.fd, d.readAhead + held, kReadAheadSize - held);
    } while (n < 0 && errno == EINTR);
    if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
        // End of file or a failure: with nothing held, answer exactly as the system's count
        // does (a hung-up device refuses it); otherwise the held bytes come first.
        if (held == 0) return SystemInput(d, count);
        n = 0;
    }
    d.readAheadEnd = held + static_cast<size_t>(n > 0 ? n : 0);
    d.readAheadRest = 0;
    if (d.readAheadEnd == kReadAheadSize && !SystemInput(d, &d.readAheadRest))
        d.readAheadRest = 0;  // the held bytes are still a true count
    d.readSinceLook = false;
    d.lookedAtNs = now;
    *count = static_cast<DWORD>(d.readAheadEnd) + d.readAheadRest;
    return true;
}

// Hands out up to size held bytes; returns the count.
size_t TakeHeld(Device& d, uint8_t* out, size_t size) {
    size_t n = std::min(size, Held(d));
    std::memcpy(out, d.readAhead + d.readAheadFirst, n);
    d.readAheadFirst += n;
    if (d.readAheadFirst == d.readAheadEnd) d.readAheadFirst = d.readAheadEnd = 0;
    if (n > 0) d.readSinceLook = true;
    return n;
}

}  // namespace

namespace detail {

void NoteQuiet(Device& d) {
    // The system has just said that nothing has come: as good as a look that found nothing.
    d.readSinceLook = true;
    d.lookedAtNs = MonotonicNs();
    d.readAheadRest = 0;
}

bool ReadErrorCounters(int fd, int counts[5]) {
    serial_icounter_struct ic{};
    if (ioctl(fd, TIOCGICOUNT, &ic) != 0) return false;
    counts[0] = ic.frame;
    counts[1] = ic.parity;
    counts[2] = ic.overrun;
    counts[3] = ic.brk;
    counts[4] = ic.buf_overrun;
    return true;
}

}  // namespace detail

// ---- settings, queues and time-outs ---------------------------------------------------------

BOOL GetCommState(HANDLE h, DCB* dcb) {
    if (Faulted(Op::GetCommState)) return FALSE;
    Device* d = Lookup(h);
    if (d == nullptr) return FALSE;
    if (dcb == nullptr) {
        Fail(EINVAL);
        return FALSE;
    }
    if (d->sim != nullptr) {
        *dcb = d->sim->dcb;
        return TRUE;
    }
    return detail::ReadDcb(*d, dcb);
}

BOOL SetCommState(HANDLE h, DCB* dcb) {
    if (Faulted(Op::SetCommState)) return FALSE;
    Device* d = Lookup(h);
    if (d == nullptr) return FALSE;
    if (dcb == nullptr) {
        Fail(EINVAL);
        return FALSE;
    }
    if (d->sim != nullptr) {
        detail::SimState& s = *d->sim;
        ++s.setCommStateCalls;
        if (!detail::ValidDcb(*dcb) || SimRefuses(s, *dcb)) {
            Fail(EINVAL);
            return FALSE;
        }
        s.dcb = *dcb;
        return TRUE;
    }
    detail::FlushOutput();  // what was written goes out under the settings it was written in
    return detail::ApplyDcb(*d, *dcb);
}

BOOL SetupComm(HANDLE h, DWORD rxQueue, DWORD txQueue) {
    Device* d = Lookup(h);
    if (d == nullptr) return FALSE;
    d->rxQueueSize = rxQueue;
    d->txQueueSize = txQueue;
    if (d->sim != nullptr) {
        d->sim->rxQueueSize = rxQueue;
        d->sim->txQueueSize = txQueue;
    }
    return TRUE;
}

BOOL GetCommTimeouts(HANDLE h, COMMTIMEOUTS* t) {
    if (Faulted(Op::GetCommTimeouts)) return FALSE;
    Device* d = Lookup(h);
    if (d == nullptr) return FALSE;
    if (t == nullptr) {
        Fail(EINVAL);
        return FALSE;
    }
    *t = d->sim != nullptr ? d->sim->timeouts : d->timeouts;
    return TRUE;
}

BOOL SetCommTimeouts(HANDLE h, COMMTIMEOUTS* t) {
    if (Faulted(Op::SetCommTimeouts)) return FALSE;
    Device* d = Lookup(h);
    if (d == nullptr) return FALSE;
    if (t == nullptr) {
        Fail(EINVAL);
        return FALSE;
    }
    // Reads never wait and writes have no time limit whatever is set; the values are kept so
    // that they read back.
    d->timeouts = *t;
    if (d->sim != nullptr) d->sim->timeouts = *t;
    return TRUE;
}

BOOL SetCommMask(HANDLE h, DWORD mask) {
    if (Faulted(Op::SetCommMask)) return FALSE;
    Device* d = Lookup(h);
    if (d == nullptr) return FALSE;
    d->eventMask = mask;
    if (d->sim != nullptr) d->sim->eventMask = mask;
    return TRUE;
}

BOOL PurgeComm(HANDLE h, DWORD flags) {
    Device* d = Lookup(h);
    if (d == nullptr) return FALSE;
    bool tx = (flags & (PURGE_TXABORT | PURGE_TXCLEAR)) != 0;
    bool rx = (flags & (PURGE_RXABORT | PURGE_RXCLEAR)) != 0;
    if (d->sim != nullptr) {
        detail::SimState& s = *d->sim;
        s.purges.push_back(flags);
        if (rx) s.queue.erase(s.queue.begin(), s.queue.begin() + detail::SimDue(s));
        return TRUE;
    }
    if (tx) {
        detail::DropOutput(*d);
        (void)tcflush(d->fd, TCOFLUSH);
    }
    if (rx) {
        (void)tcflush(d->fd, TCIFLUSH);
        DropReadAhead(*d);
    }
    return TRUE;
}

// ---- modem lines and break ------------------------------------------------------------------

BOOL EscapeCommFunction(HANDLE h, DWORD func) {
    if (Faulted(Op::EscapeCommFunction)) return FALSE;
    Device* d = Lookup(h);
    if (d == nullptr) return FALSE;
    if (d->sim != nullptr) {
        detail::SimState& s = *d->sim;
        s.escapes.push_back(func);
        switch (func) {
            case SETDTR: s.dtr = true; return TRUE;
            case CLRDTR: s.dtr = false; return TRUE;
            case SETRTS: s.rts = true; return TRUE;
            case CLRRTS: s.rts = false; return TRUE;
            case SETBREAK: s.breakOn = true; return TRUE;
            case CLRBREAK: s.breakOn = false; return TRUE;
            case RESETDEV:
            case SETXON:
            case SETXOFF: return TRUE;
            default: Fail(EINVAL); return FALSE;
        }
    }
    detail::FlushOutput();  // a line change or break comes after what was written before it
    switch (func) {
        case SETDTR: return ModemBits(d->fd, TIOCMBIS, TIOCM_DTR);
        case CLRDTR: return ModemBits(d->fd, TIOCMBIC, TIOCM_DTR);
        case SETRTS: return ModemBits(d->fd, TIOCMBIS, TIOCM_RTS);
        case CLRRTS: return ModemBits(d->fd, TIOCMBIC, TIOCM_RTS);
        case SETBREAK: return Ioctl0(d->fd, TIOCSBRK);
        case CLRBREAK: return Ioctl0(d->fd, TIOCCBRK);
        // Input waiting at open may be the peer's first start character: keep it.
        case RESETDEV: return TRUE;
        case SETXON:
            if (tcflow(d->fd, TCOON) != 0) {
                Fail(errno);
                return FALSE;
            }
            return TRUE;
        case SETXOFF:
            if (tcflow(d->fd, TCOOFF) != 0) {
                Fail(errno);
                return FALSE;
            }
            return TRUE;
        default: Fail(EINVAL); return FALSE;
    }
}

BOOL SetCommBreak(HANDLE h) {
    if (Faulted(Op::SetCommBreak)) return FALSE;
    Device* d = Lookup(h);
    if (d == nullptr) return FALSE;
    if (d->sim != nullptr) {
        d->sim->breakOn = true;
        return TRUE;
    }
    detail::FlushOutput();
    return Ioctl0(d->fd, TIOCSBRK);
}

BOOL ClearCommBreak(HANDLE h) {
    if (Faulted(Op::ClearCommBreak)) return FALSE;
    Device* d = Lookup(h);
    if (d == nullptr) return FALSE;
    if (d->sim != nullptr) {
        d->sim->breakOn = false;
        return TRUE;
    }
    return Ioctl0(d->fd, TIOCCBRK);
}

BOOL GetCommModemStatus(HANDLE h, DWORD* status) {
    DWORD dummy;
    if (status == nullptr) status = &dummy;
    *status = 0;  // a refused query reads as all lines off
    if (Faulted(Op::GetCommModemStatus)) return FALSE;
    Device* d = Lookup(h);
    if (d == nullptr) return FALSE;
    if (d->sim != nullptr) {
        *status = d->sim->modemLines & (MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON);
        return TRUE;
    }
    int lines = 0;
    if (ioctl(d->fd, TIOCMGET, &lines) != 0) {
        Fail(errno);
        return FALSE;
    }
    DWORD s = 0;
    if (lines & TIOCM_CTS) s |= MS_CTS_ON;
    if (lines & TIOCM_DSR) s |= MS_DSR_ON;
    if (lines & TIOCM_RNG) s |= MS_RING_ON;
    if (lines & TIOCM_CAR) s |= MS_RLSD_ON;
    *status = s;
    return TRUE;
}

// ---- status and errors ----------------------------------------------------------------------

BOOL ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat) {
    if (errors != nullptr) *errors = 0;
    if (Faulted(Op::ClearCommError)) return FALSE;
    Device* d = Lookup(h);
    if (d == nullptr) return FALSE;
    DWORD flags = 0;
    COMSTAT cs{};
    if (d->sim != nullptr) {
        detail::SimState& s = *d->sim;
        flags = s.injectedErrors;
        s.injectedErrors = 0;
        cs.cbInQue = static_cast<DWORD>(detail::SimDue(s));
        cs.cbOutQue = 0;
    } else {
        if (!CountInput(*d, &cs.cbInQue)) return FALSE;
        // The output count is the system's and what the transmit queue holds. A
        // pseudo-terminal's own always reads 0 (what was written is the peer's input at
        // once), so it is not asked for it.
        int out = 0;
        if (!d->pseudoTerminal && ioctl(d->fd, TIOCOUTQ, &out) != 0) out = 0;
        cs.cbOutQue = (out > 0 ? static_cast<DWORD>(out) : 0) + detail::QueuedOutput(*d);
        int now[5];
        if (!d->icountRefused) {
            if (detail::ReadErrorCounters(d->fd, now)) {
                static const DWORD bits[5] = {CE_FRAME, CE_RXPARITY, CE_OVERRUN, CE_BREAK,
                                              CE_RXOVER};
                for (int i = 0; i < 5; ++i) {
                    if (now[i] != d->icount[i]) flags |= bits[i];
                    d->icount[i] = now[i];
                }
            } else {
                d->icountRefused = true;
            }
        }
    }
    if (errors != nullptr) *errors = flags;
    if (stat != nullptr) *stat = cs;
    return TRUE;
}

// ---- reading and writing --------------------------------------------------------------------

BOOL ReadFile(HANDLE h, void* buffer, DWORD size, DWORD* read, void* overlapped) {
    (void)overlapped;
    if (read != nullptr) *read = 0;
    if (Faulted(Op::ReadFile)) return FALSE;
    Device* d = Lookup(h);
    if (d == nullptr) return FALSE;
    if (size == 0) return TRUE;
    if (buffer == nullptr) {
        Fail(EINVAL);
        return FALSE;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (d->sim != nullptr) {
        detail::SimState& s = *d->sim;
        size_t n = std::min<size_t>(size, detail::SimDue(s));
        for (size_t i = 0; i < n; ++i) out[i] = s.queue[i].value;
        s.queue.erase(s.queue.begin(), s.queue.begin() + n);
        if (read != nullptr) *read = static_cast<DWORD>(n);
        return TRUE;
    }
    if (Held(*d) > 0) {
        // Held bytes first; the rest, if more is asked for, from the system without waiting.
        size_t n = TakeHeld(*d, out, size);
        if (n < size) {
            ssize_t more;
            do {
                more = ::read(d->fd, out + n, size - n);
            } while (more < 0 && errno == EINTR);
            if (more > 0) {
                n += static_cast<size_t>(more);
                DWORD took = static_cast<DWORD>(more);
                d->readAheadRest = d->readAheadRest > took ? d->readAheadRest - took : 0;
            }
            // A failure of that read shows at the next one.
        }
        if (read != nullptr) *read = static_cast<DWORD>(n);
        return TRUE;
    }
    // A small read goes through the buffer, so that what else has arrived is taken with it.
    bool ahead = size < kReadAheadSize;
    uint8_t* into = ahead ? d->readAhead : out;
    size_t want = ahead ? kReadAheadSize : size;
    for (;;) {
        ssize_t n = ::read(d->fd, into, want);
        int unused;
        if (n == 0 && ioctl(d->fd, FIONREAD, &unused) != 0) {
            // End of file on a terminal in raw mode: the device was hung up (the other end of
            // a pseudo-terminal closed), after which its ioctls are refused too.
            Fail(EIO);
            return FALSE;
        }
        if (n >= 0) {
            if (ahead) {
                d->readAheadFirst = 0;
                d->readAheadEnd = static_cast<size_t>(n);
                d->readAheadRest = 0;
                d->lookedAtNs = MonotonicNs();
                n = static_cast<ssize_t>(TakeHeld(*d, out, size));
            }
            if (read != nullptr) *read = static_cast<DWORD>(n);
            return TRUE;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return TRUE;  // nothing has arrived
        Fail(errno);
        return FALSE;
    }
}

BOOL WriteFile(HANDLE h, const void* buffer, DWORD size, DWORD* written, void* overlapped) {
    (void)overlapped;
    if (written != nullptr) *written = 0;
    if (Faulted(Op::WriteFile)) return FALSE;
    Device* d = Lookup(h);
    if (d == nullptr) return FALSE;
    if (size == 0) return TRUE;
    if (buffer == nullptr) {
        Fail(EINVAL);
        return FALSE;
    }
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    if (d->sim != nullptr) {
        detail::SimState& s = *d->sim;
        DWORD now = detail::Now();
        s.written.insert(s.written.end(), in, in + size);
        s.writeTimes.insert(s.writeTimes.end(), size, now);
        if (written != nullptr) *written = size;
        detail::RunPeer(s);
        return TRUE;
    }
    // No write time-out: done when the system, or the device's transmit queue, has taken
    // every byte.
    if (!detail::QueueOutput(*d, in, size)) return FALSE;
    if (written != nullptr) *written = size;
    return TRUE;
}

}  // namespace plat
