// The line of standard input and output, the device named "-": what arrives is read from
// descriptor 0, what goes out is written to descriptor 1. This is how a terminal program
// (or socat, or a shell's pipes) hands its port to a transfer program: the descriptors may be
// the port itself (a terminal), a pipe or a socket, and each operation does what makes sense
// for what they are.
//
// The terminal program owns the line, so it is left as that program set it:
//  - the descriptors are never closed; a second open in this process is refused (EBUSY);
//  - a terminal gets only what a transfer needs (bytes passed unchanged and unseen), and input
//    that never waits (O_NONBLOCK, a flag of the open file that the terminal program shares);
//    all of it is put back at the close;
//  - the block that the library hands over at the open is its standard state, not a request:
//    the terminal's own rate, format and flow control are written back into it and kept, so a
//    later change (SioBaud, SioParms, SioFlow) carries them for all it does not change, and
//    changes on the terminal just what differs. On a pipe or a socket a block is only kept;
//  - the control modes of a block never switch DTR or RTS (that would hang up a modem or
//    reset a board); EscapeCommFunction switches them, and sends a break, on a terminal only;
//    a pipe or a socket has no modem lines, which read as off.
// Input is read exactly as asked, never ahead, so that what a transfer leaves unread stays for
// the terminal program. End of input counts as one byte waiting, so that the reader's next
// read reports it (EPIPE, as a write to a reader that went away does). Output goes to
// descriptor 1, every byte before the write returns; a driver's step gathers its characters
// into one write, as on a port.
//
// Sections: the saved state; the device.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "plat_internal.h"

namespace plat {
namespace detail {
namespace {

const int kIn = 0, kOut = 1;

// ---- the saved state ------------------------------------------------------------------------

// One descriptor as the open found it.
struct Descriptor {
    bool terminal = false;
    bool pseudoTerminal = false;
    bool modeChanged = false;  // MakeTransparent changed it: put back at the close
    TerminalMode mode{};
    int flags = -1;  // file status flags to put back, or -1
};

bool SameFile(int a, int b) {
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino && sa.st_rdev == sb.st_rdev;
}

bool open_ = false;  // one line per process: there is one standard input

// ---- the device -------------------------------------------------------------------------------

class StandardIoLine : public Device {
public:
    // False with errno set when standard input or output is closed or its terminal refuses.
    bool Open() {
        for (int i = kIn; i <= kOut; ++i) {
            if (fcntl(i, F_GETFL) < 0) {
                errno = EBADF;
                return false;
            }
        }
        sameTerminal_ = isatty(kIn) && isatty(kOut) && SameFile(kIn, kOut);
        for (int i = kIn; i <= kOut; ++i) {
            Descriptor& d = fd_[i];
            d.terminal = isatty(i) != 0;
            d.pseudoTerminal = d.terminal && IsPseudoTerminal(i);
            bool shared = i == kOut && sameTerminal_;  // done through descriptor 0
            if (d.terminal && !shared && !MakeTransparent(i, &d.mode, &d.modeChanged)) {
                int e = errno;
                Restore();
                errno = e;
                return false;
            }
        }
        int flags = fcntl(kIn, F_GETFL);
        if ((flags & O_NONBLOCK) == 0 && fcntl(kIn, F_SETFL, flags | O_NONBLOCK) == 0)
            fd_[kIn].flags = flags;
        settingsFd_ = fd_[kIn].terminal ? kIn : fd_[kOut].terminal ? kOut : -1;
        icountRefused_ = !fd_[kIn].terminal || !ReadErrorCounters(kIn, icount_);
        return true;
    }

    bool Read(uint8_t* out, DWORD size, DWORD* got) override {
        size_t n = 0;
        DWORD count = ended_ ? 0 : SystemCount();
        if (count == 0) LookForEnd();
        if (haveHeld_ && size > 0) {
            out[n++] = held_;
            haveHeld_ = false;
        }
        // No more than the system holds, so that nothing past what is asked leaves it.
        size_t want = ended_ ? 0 : std::min<size_t>(size - n, count);
        while (want > 0) {
            ssize_t r = ::read(kIn, out + n, want);
            if (r > 0) {
                n += static_cast<size_t>(r);
                break;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r == 0) End(EPIPE);
            else if (errno != EAGAIN && errno != EWOULDBLOCK) End(errno);
            break;
        }
        if (n == 0 && ended_) {
            Fail(endError_);
            return false;
        }
        *got = static_cast<DWORD>(n);
        return true;
    }

    bool Write(const uint8_t* bytes, DWORD size) override {
        int error = WriteAll(kOut, bytes, size);
        if (error != 0) {
            Fail(error);
            return false;
        }
        return true;
    }

    // A driver's one-character writes within a step go out in one write (gather.cpp).
    bool Gathers() const override { return true; }

    bool InputCount(DWORD* count) override {
        DWORD n = (haveHeld_ ? 1 : 0) + (ended_ ? 0 : SystemCount());
        if (n == 0) {
            LookForEnd();
            if (haveHeld_) n = 1 + SystemCount();
        }
        if (ended_ && n == 0) n = 1;  // the end waits to be read
        *count = n;
        return true;
    }

    DWORD OutputCount() override {
        // A terminal's or a socket's unsent bytes (the same request); a pipe has none to tell,
        // nor has a pseudo-terminal (what was written is the peer's input at once).
        int out = 0;
        if (fd_[kOut].pseudoTerminal || ioctl(kOut, TIOCOUTQ, &out) != 0) out = 0;
        return out > 0 ? static_cast<DWORD>(out) : 0;
    }

    void Purge(DWORD flags) override {
        if ((flags & (PURGE_TXABORT | PURGE_TXCLEAR)) && fd_[kOut].terminal)
            (void)ioctl(kOut, TCFLSH, 1);  // TCOFLUSH
        if (flags & (PURGE_RXABORT | PURGE_RXCLEAR)) {
            haveHeld_ = false;
            if (fd_[kIn].terminal) {
                (void)ioctl(kIn, TCFLSH, 0);  // TCIFLUSH
                return;
            }
            // A pipe or a socket has no purge: what has arrived is read and dropped.
            uint8_t sink[256];
            for (DWORD left = SystemCount(); left > 0 && !ended_;) {
                ssize_t n = ::read(kIn, sink, std::min<size_t>(left, sizeof sink));
                if (n <= 0) break;
                left -= std::min<DWORD>(left, static_cast<DWORD>(n));
            }
        }
    }

    // The first block is the library's standard state at the open: the terminal keeps its own
    // rate, format and flow control, which go into the block.
    bool KeepOwnSettings(DCB* dcb) override {
        if (!firstBlock_ || settingsFd_ < 0) return true;
        return ReadLineSettings(settingsFd_, dcb);
    }

    bool ApplySettings(const DCB& dcb) override {
        if (!ValidDcb(dcb)) {
            Fail(EINVAL);
            return false;
        }
        if (firstBlock_) {
            firstBlock_ = false;  // nothing to change: KeepOwnSettings made it the terminal's
        } else if (settingsFd_ >= 0) {
            for (int i = kIn; i <= kOut; ++i) {
                bool shared = i == kOut && sameTerminal_;
                if (fd_[i].terminal && !shared &&
                    !ApplyLineSettings(i, fd_[i].pseudoTerminal, dcb))
                    return false;
            }
        }
        dcb_ = dcb;
        haveDcb_ = true;
        return true;
    }

    bool ReadSettings(DCB* dcb) override {
        *dcb = haveDcb_ ? dcb_ : FreshDcb();
        dcb->DCBlength = sizeof(DCB);
        return settingsFd_ < 0 || ReadLineSettings(settingsFd_, dcb);
    }

    bool Escape(DWORD func) override {
        if (func == RESETDEV) return true;  // nothing to reset; what has arrived is kept
        return ControlFd() && TerminalEscape(settingsFd_, func);
    }

    bool SetBreak(bool on) override { return ControlFd() && TerminalSetBreak(settingsFd_, on); }

    bool ModemStatus(DWORD* lines) override {
        return ControlFd() && TerminalModemStatus(settingsFd_, lines);
    }

    DWORD TakeLineErrors() override { return TakeErrorCounts(kIn, icount_, &icountRefused_); }

    int WaitDescriptor() const override { return kIn; }
    // A byte held, or the end of input, is for the next read at once.
    bool InputWaiting() override { return haveHeld_ || ended_; }

    bool Close() override {
        Restore();
        open_ = false;
        return true;  // the descriptors stay open: they are the process's
    }

private:
    // What the system holds for descriptor 0. One that cannot count (FIONREAD refused)
    // counts one byte when it is readable.
    DWORD SystemCount() {
        int n = 0;
        if (ioctl(kIn, FIONREAD, &n) == 0) return n > 0 ? static_cast<DWORD>(n) : 0;
        pollfd p = {kIn, POLLIN, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) ? 1 : 0;
    }

    // With nothing counted, tells the end of input from no input yet: a descriptor that polls
    // readable with nothing to count is read, which finds either the end or a byte (held for
    // the next read).
    void LookForEnd() {
        if (ended_ || haveHeld_) return;
        pollfd p = {kIn, POLLIN, 0};
        if (poll(&p, 1, 0) != 1) return;
        ssize_t n;
        do {
            n = ::read(kIn, &held_, 1);
        } while (n < 0 && errno == EINTR);
        if (n == 1) haveHeld_ = true;
        else if (n == 0) End(EPIPE);
        else if (errno != EAGAIN && errno != EWOULDBLOCK) End(errno);
    }

    void End(int error) {
        ended_ = true;
        endError_ = error;
    }

    // True if the line has a terminal for modem lines and break; else ENOTTY is recorded.
    bool ControlFd() {
        if (settingsFd_ >= 0) return true;
        Fail(ENOTTY);
        return false;
    }

    void Restore() {
        for (int i = kOut; i >= kIn; --i) {
            if (fd_[i].modeChanged) RestoreMode(i, fd_[i].mode);
            if (fd_[i].flags >= 0) (void)fcntl(i, F_SETFL, fd_[i].flags);
        }
    }

    Descriptor fd_[2];
    bool sameTerminal_ = false;  // both descriptors are one terminal (its settings are shared)
    int settingsFd_ = -1;        // the terminal the settings live on: 0's, else 1's, or -1
    bool firstBlock_ = true;     // the next block is the one of the open
    bool haveDcb_ = false;
    DCB dcb_{};                  // the latest accepted block
    bool ended_ = false;         // end of input, or a failed read: reads then fail
    int endError_ = 0;
    bool haveHeld_ = false;      // a byte read while looking for the end of input
    uint8_t held_ = 0;
    bool icountRefused_ = true;
    int icount_[5] = {0, 0, 0, 0, 0};
};

}  // namespace

Device* OpenStandardIo() {
    if (open_) {
        errno = EBUSY;
        return nullptr;
    }
    StandardIoLine* line = new StandardIoLine();
    if (!line->Open()) {
        int e = errno;
        delete line;
        errno = e;
        return nullptr;
    }
    open_ = true;
    return line;
}

}  // namespace detail
}  // namespace plat
