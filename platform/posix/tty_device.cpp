// The termios device: a serial port (/dev/ttyS*, /dev/ttyUSB*, ...) or a pseudo-terminal,
// opened exclusively and in raw mode, behind the device interface. Reads go through the
// read-ahead; writes go to the descriptor (gathered within a driver's step); line settings are
// converted in termios_settings.cpp.
//
// Opening is exclusive: a UUCP lock file (uucp_lock.cpp) keeps out terminal programs that lock
// that way, flock() every other open of the device (in this process too, since each open has
// its own lock), and TIOCEXCL plain opens of other programs.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "plat_internal.h"

namespace plat {
namespace detail {
namespace {

// A second descriptor of the terminal open as fd, for waiting: a read on it sleeps until input
// comes (the raw mode's settings bound that to kAwaitReadTenths). Opened non-blocking, so
// that a line without carrier does not hold the open, then made blocking. -1 if refused.
int OpenWaitDescriptor(const std::string& path, int fd) {
    int w = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (w < 0) return -1;
    struct stat a, b;
    int flags = fcntl(w, F_GETFL);
    if (fstat(fd, &a) != 0 || fstat(w, &b) != 0 || a.st_rdev != b.st_rdev || flags < 0 ||
        fcntl(w, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(w);
        return -1;
    }
    return w;
}

// Opens a terminal exclusively; returns the descriptor (and the waiting one, or -1) or -1
// with errno set.
int OpenExclusive(const std::string& path, int* waitFd) {
    *waitFd = -1;
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        errno = EBUSY;
        return -1;
    }
    if (!isatty(fd)) {
        close(fd);
        errno = ENOTTY;
        return -1;
    }
    SetRawMode(fd);  // a serial device is never a line-editing terminal
    *waitFd = OpenWaitDescriptor(path, fd);  // before TIOCEXCL, which would refuse it
    (void)ioctl(fd, TIOCEXCL);  // refused by some devices; the lock still holds
    return fd;
}

bool ModemBits(int fd, unsigned long request, int bits) {
    if (ioctl(fd, request, &bits) != 0) {
        Fail(errno);
        return false;
    }
    return true;
}

bool Ioctl0(int fd, unsigned long request) {
    if (ioctl(fd, request) != 0) {
        Fail(errno);
        return false;
    }
    return true;
}

bool Flow(int fd, int action) {
    if (tcflow(fd, action) != 0) {
        Fail(errno);
        return false;
    }
    return true;
}

}  // namespace

// Pseudo-terminal slaves: the Unix98 majors 136..143 and the old BSD major 3.
bool IsPseudoTerminal(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    unsigned m = major(st.st_rdev);
    return (m >= 136 && m <= 143) || m == 3;
}

// The line-error counters; false if the device cannot count them (a pseudo-terminal).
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

bool TerminalEscape(int fd, DWORD func) {
    switch (func) {
        case SETDTR: return ModemBits(fd, TIOCMBIS, TIOCM_DTR);
        case CLRDTR: return ModemBits(fd, TIOCMBIC, TIOCM_DTR);
        case SETRTS: return ModemBits(fd, TIOCMBIS, TIOCM_RTS);
        case CLRRTS: return ModemBits(fd, TIOCMBIC, TIOCM_RTS);
        case SETBREAK: return Ioctl0(fd, TIOCSBRK);
        case CLRBREAK: return Ioctl0(fd, TIOCCBRK);
        // Input waiting at open may be the peer's first start character: keep it.
        case RESETDEV: return true;
        case SETXON: return Flow(fd, TCOON);
        case SETXOFF: return Flow(fd, TCOOFF);
        default: Fail(EINVAL); return false;
    }
}

bool TerminalSetBreak(int fd, bool on) { return Ioctl0(fd, on ? TIOCSBRK : TIOCCBRK); }

bool TerminalModemStatus(int fd, DWORD* status) {
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) != 0) {
        Fail(errno);
        return false;
    }
    DWORD s = 0;
    if (lines & TIOCM_CTS) s |= MS_CTS_ON;
    if (lines & TIOCM_DSR) s |= MS_DSR_ON;
    if (lines & TIOCM_RNG) s |= MS_RING_ON;
    if (lines & TIOCM_CAR) s |= MS_RLSD_ON;
    *status = s;
    return true;
}

DWORD TakeErrorCounts(int fd, int counts[5], bool* refused) {
    if (*refused) return 0;
    int now[5];
    if (!ReadErrorCounters(fd, now)) {
        *refused = true;
        return 0;
    }
    static const DWORD bits[5] = {CE_FRAME, CE_RXPARITY, CE_OVERRUN, CE_BREAK, CE_RXOVER};
    DWORD flags = 0;
    for (int i = 0; i < 5; ++i) {
        if (now[i] != counts[i]) flags |= bits[i];
        counts[i] = now[i];
    }
    return flags;
}

namespace {

class Terminal final : public Device {
public:
    Terminal(int fd, int waitFd, const std::string& path)
        : fd_(fd), waitFd_(waitFd), path_(path), pseudoTerminal_(IsPseudoTerminal(fd)) {
        icountRefused_ = !ReadErrorCounters(fd, icount_);
    }

    bool Read(uint8_t* out, DWORD size, DWORD* got) override {
        return input_.Read(fd_, out, size, got);
    }

    bool TakeHeld(uint8_t* byte) override {
        if (!input_.TakeCounted(byte)) return false;
        if (!icountRefused_) (void)TakeLineErrors();  // the count's query clears them
        return true;
    }
    ReadAhead* PlainHeld() override { return icountRefused_ ? &input_ : nullptr; }

    bool Write(const uint8_t* bytes, DWORD size) override {
        int error = WriteAll(fd_, bytes, size);
        if (error != 0) {
            Fail(error);
            return false;
        }
        uint64_t now = MonotonicNs();
        lineFreeNs_ = (lineFreeNs_ > now ? lineFreeNs_ : now) + size * pace_.charNs;
        return true;
    }

    bool Gathers() const override { return true; }

    bool InputCount(DWORD* count) override { return input_.Count(fd_, count); }

    DWORD OutputCount() override {
        // A pseudo-terminal's own count always reads 0 (what was written is the peer's input
        // at once), so it is not asked.
        int out = 0;
        if (!pseudoTerminal_ && ioctl(fd_, TIOCOUTQ, &out) != 0) out = 0;
        return out > 0 ? static_cast<DWORD>(out) : 0;
    }

    void Purge(DWORD flags) override {
        if (flags & (PURGE_TXABORT | PURGE_TXCLEAR)) {
            (void)tcflush(fd_, TCOFLUSH);
        }
        if (flags & (PURGE_RXABORT | PURGE_RXCLEAR)) {
            (void)tcflush(fd_, TCIFLUSH);
            input_.Drop();
        }
    }

    bool ApplySettings(const DCB& dcb) override {
        wakeMin_ = kWakeUnknown;  // the settings written (or put back) carry their own
        modeKnown_ = false;
        if (!ApplyDcb(fd_, pseudoTerminal_, dcb)) return false;
        pace_.SetRate(dcb);
        dcb_ = dcb;
        haveDcb_ = true;
        return true;
    }

    bool ReadSettings(DCB* dcb) override {
        return ReadDcb(fd_, pseudoTerminal_, haveDcb_ ? &dcb_ : nullptr, dcb) != 0;
    }

    bool Escape(DWORD func) override { return TerminalEscape(fd_, func); }

    bool SetBreak(bool on) override { return TerminalSetBreak(fd_, on); }

    bool ModemStatus(DWORD* status) override { return TerminalModemStatus(fd_, status); }

    DWORD TakeLineErrors() override { return TakeErrorCounts(fd_, icount_, &icountRefused_); }

    int WaitDescriptor() const override { return fd_; }
    bool InputWaiting() override { return input_.Holds(); }
    void Waited(bool inputCame) override {
        if (inputCame)
            input_.NoteInput();
        else
            input_.NoteQuiet();
    }
    int AwaitInput(DWORD ms) override {
        // A read may sleep that long: a shorter wait polls, so as to end in time; so does a
        // long one (see kPollFromMs), unless the answer to what was just written is due within
        // the read's time (the caller polls if it has not come by then).
        if (waitFd_ < 0 || ms < kAwaitReadTenths * 100u) return -1;
        if (ms >= kPollFromMs && !AnswerDueSoon()) return -1;
        if (!ReadWakes(0, kAwaitReadTenths)) return -1;
        return input_.AwaitFill(waitFd_);
    }
    int AwaitPaced(DWORD count, DWORD ms, DWORD* firstMs) override {
        if (waitFd_ < 0 || input_.Holds()) return -1;
        uint64_t sleepNs = pace_.SleepNs(count, ms, input_.lookedAtNs, MonotonicNs());
        if (sleepNs == 0) return -1;
        if (!SleepUntilInterrupted(sleepNs)) return 1;  // the caller's next read ends its wait
        int came = input_.TakeWaiting(fd_);
        size_t got = input_.HeldCount();
        pace_.Took(count, got, sleepNs, MonotonicNs());
        // What the rate would have brought and did not is about how long the line paused.
        uint64_t carried = got * pace_.charNs;
        *firstMs = carried < sleepNs ? static_cast<DWORD>((sleepNs - carried) / 1000000ull) : 0;
        return came;
    }
    int AwaitRest(DWORD count, DWORD quietMs) override {
        if (waitFd_ < 0 || quietMs > kBatchQuietMaxMs) return -1;
        DWORD tenths = quietMs < 100 ? 1 : (quietMs + 99) / 100;
        DWORD chars = count < kBatchMaxChars ? count : kBatchMaxChars;
        if (!ReadWakes(static_cast<unsigned char>(chars), static_cast<unsigned char>(tenths)))
            return -1;
        uint64_t began = MonotonicNs();
        int came = input_.AwaitRest(waitFd_, chars, tenths * 100);
        pace_.Begin(count, began);
        pace_.Took(count, input_.HeldCount(), 0, MonotonicNs());
        return came;
    }
    bool FellQuiet(DWORD quietMs) override {
        if (input_.quietMs == 0 || quietMs > input_.quietMs) return false;
        // One look at the system (a poll, which also takes in what a pseudo-terminal's peer
        // has just written): a character that came since begins what follows.
        pollfd look = {fd_, POLLIN, 0};
        if (poll(&look, 1, 0) != 0) {
            input_.quietMs = 0;
            return false;
        }
        return true;
    }

    bool Close() override {
        // TIOCEXCL outlives our descriptor while another holds the tty open (a cable keeps
        // its slave ends open), so it is lifted first or the next open by a user is refused.
        (void)ioctl(fd_, TIOCNXCL);
        if (waitFd_ >= 0) close(waitFd_);
        bool closed = close(fd_) == 0;
        int e = errno;
        ReleaseUucpLock(path_);
        if (!closed) {
            Fail(e);
            return false;
        }
        return true;
    }

private:
    // The line carries what was written within about a read's time from now, or did so that
    // recently, and a read needs no change of the terminal's settings: the answer is awaited in
    // a read of the device (one system call) rather than a poll and a read.
    bool AnswerDueSoon() const {
        const uint64_t soonNs = (kAwaitReadTenths * 100u - 20u) * 1000000ull;
        uint64_t now = MonotonicNs();
        bool near = lineFreeNs_ > now ? lineFreeNs_ - now < soonNs : now - lineFreeNs_ < soonNs;
        bool plainRead =
            wakeMin_ == kWakeUnknown || (wakeMin_ == 0 && wakeTenths_ == kAwaitReadTenths);
        return pace_.charNs > 0 && near && plainRead;
    }
    // Sets when a waiting read returns, unless it is so already: a wait for a batch changes
    // it, a wait for anything puts it back, one system call each (see SetReadWake).
    bool ReadWakes(unsigned char minChars, unsigned char tenths) {
        if (wakeMin_ == minChars && wakeTenths_ == tenths) return true;
        if (!SetReadWake(fd_, &mode_, &modeKnown_, minChars, tenths)) {
            wakeMin_ = kWakeUnknown;
            return false;
        }
        wakeMin_ = minChars;
        wakeTenths_ = tenths;
        return true;
    }

    static const int kWakeUnknown = -1;
    int fd_;
    int waitFd_;        // the same terminal, blocking, for waits (-1: waits poll)
    int wakeMin_ = 0;   // the terminal's read wake-up as last set (raw mode's at open)
    unsigned char wakeTenths_ = kAwaitReadTenths;
    TerminalMode mode_{};     // the settings as ReadWakes last wrote them
    bool modeKnown_ = false;  // ... and nothing else has written since
    std::string path_;  // as opened, for its UUCP lock
    bool pseudoTerminal_;  // carries bytes without a character format
    bool haveDcb_ = false;  // a block has been accepted since the open
    DCB dcb_{};             // the latest accepted block: what termios cannot hold is kept here
    bool icountRefused_ = false;
    int icount_[5] = {0, 0, 0, 0, 0};  // frame, parity, overrun, brk, buf_overrun at the last query
    ReadAhead input_;
    LinePace pace_;  // whether the rest of a block may be awaited on the timer
    uint64_t lineFreeNs_ = 0;  // when the line will have carried what was written (monotonic)
};

}  // namespace

Device* OpenTerminal(const std::string& path) {
    if (!TakeUucpLock(path)) return nullptr;  // a terminal program has it
    int waitFd = -1;
    int fd = OpenExclusive(path, &waitFd);
    if (fd < 0) {
        int e = errno;
        ReleaseUucpLock(path);
        errno = e;
        return nullptr;
    }
    return new Terminal(fd, waitFd, path);
}

}  // namespace detail
}  // namespace plat
