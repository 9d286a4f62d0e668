// Shared inside the POSIX platform library only (never installed, never included by the
// libraries): the table of open devices, the clock, the helpers of the device kinds, and the
// test hooks as production code sees them.
//
// Sections: errors; interruption; the clock; the open-device table; read-ahead; gathering of
// writes; DCB <-> termios; operations on a terminal; test hooks.
#pragma once

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "device.h"
#include "line_tap.h"
#include "platform_api.h"
#include "platform_testing.h"

namespace plat {

// Our own results; not in the public header, where on Windows they are macros.
const BOOL TRUE = 1;
const BOOL FALSE = 0;

namespace detail {

// ---- errors ----------------------------------------------------------------------------------
// Records code as the last error and in errno, for callers of both kinds.
void Fail(int code);

// ---- the line tap (line_tap.h) -----------------------------------------------------------------
extern std::atomic<LineTap> tapFunction;
void Tapped(TapDirection direction, const uint8_t* bytes, size_t count);
// Hands the bytes to the tap, if one is installed.
inline void Tap(TapDirection direction, const uint8_t* bytes, size_t count) {
    if (tapFunction.load(std::memory_order_relaxed) != nullptr) Tapped(direction, bytes, count);
}

// ---- interruption (interrupt.cpp) -------------------------------------------------------------
// True once the application's interrupt flag is set (SetInterruptFlag).
bool Interrupted();
// The registered flag (null: none), for the views of one-character calls.
const volatile sig_atomic_t* InterruptFlag();
// Whether a write of size bytes may still wait for room: always until the interrupt; after it,
// only until kInterruptGraceMs after the interrupt was first seen, so that a block under way
// and the CANs of the cancel behind it still go out (a receiver takes CANs inside a cut block
// for its data) while a peer that takes nothing holds the program no longer than that.
const int kInterruptGraceMs = 300;
bool WriteMayWait(size_t size);
// A poll time-out of ms (negative: none) cut to kInterruptSliceMs while a flag is registered,
// so that a wait looks at the flag again even when the signal came just before it began.
int WaitSliceMs(int ms);
// poll() for the waits for input, ended by the interrupt at once: while a flag is registered
// the signals are held off while it is looked at and let in only inside the poll, so that a
// signal that comes just before the poll still ends it (fails with EINTR). A flag that another
// thread's signal sets is seen within kOtherThreadSliceMs (a driver's longest single wait, the
// answer to a block on a slow line, fits in one slice). ms negative: no limit.
const int kOtherThreadSliceMs = 3000;
int PollUntilInterrupted(pollfd* fds, nfds_t count, int ms);
// Sleeps ns on the timer alone (no descriptor wakes it), ended at once by the interrupt as the
// poll above is; false if the interrupt ended it (or had come before).
bool SleepUntilInterrupted(uint64_t ns);

// ---- the clock -------------------------------------------------------------------------------
DWORD Now();  // the tick count of the clock in use
uint64_t MonotonicNs();  // the system's monotonic clock, whatever clock is in use
// True once tick has come on the clock in use (wrap-safe).
inline bool TickReached(DWORD now, DWORD tick) { return static_cast<int32_t>(now - tick) >= 0; }

DCB FreshDcb();  // a fresh device's settings (termios_settings.cpp)

// ---- the open-device table (devices.cpp) -----------------------------------------------------
const int kMaxDevices = 64;

// The devices of the open handles by slot (null: free), and a tag of the calling thread.
extern Device* openDevices[kMaxDevices];
// (__thread: a plain per-thread byte, so that a use from another file needs no check that it
// was set up, as a thread_local declared elsewhere does)
extern __thread char threadTag;
inline const void* ThisThread() { return &threadTag; }
Device* NoDevice();  // records EBADF, returns null
// The handle's view of one-character calls (character_views.cpp), or every view, serves no
// thread any more; ForgetView also forgets it (the handle is being closed).
void DropView(HANDLE h);
void ForgetView(HANDLE h);
void DropAllViews();
// The device of an open handle, or null (with EBADF recorded). Inline: every character read or
// written looks up its device.
inline Device* Lookup(HANDLE h) {
    intptr_t v = reinterpret_cast<intptr_t>(h);
    Device* d = v >= 1 && v <= kMaxDevices ? openDevices[v - 1] : nullptr;
    if (d == nullptr) return NoDevice();
    if (d->user.load(std::memory_order_relaxed) != ThisThread()) {
        d->user.store(ThisThread(), std::memory_order_relaxed);
        DropView(h);  // it served the thread that used the device before
    }
    return d;
}
// Every open device that the calling thread used last, for waiting on input; returns how many
// were stored. The references keep the records alive while the caller uses them, even if
// another thread closes a handle.
int OpenDevices(std::shared_ptr<Device> open[kMaxDevices]);
// The usual case of that, cheaper: the calling thread's one device (null if it has none or
// more than one), and *count how many it has.
std::shared_ptr<Device> OnlyOpenDevice(int* count);
// Closes every open device for which pred is true, without the fault rules (test reset).
void CloseDevicesWhere(bool (*pred)(Device&));

// ---- read-ahead (read_ahead.cpp) ----------------------------------------------------------------
// What one read() took from a descriptor and no ReadFile has handed out yet, so that a caller
// reading one character at a time costs no system call per character. The input count is
// these bytes plus what the system still held when it was last asked (rest, non-zero only when
// the buffer was full then). See read_ahead.cpp for when a count asks the system again.
const size_t kReadAheadSize = 4096;  // a pseudo-terminal's whole input buffer
// How long a read that waits for input sleeps at most (raw mode's VTIME), and the wait from
// which on a poll serves better: when nothing comes, one poll sleeps through a long wait where
// such reads would wake every tenth of a second. (The driver waits 100 ms or a little more for
// a byte within a block, 550 ms for the start of one.)
const unsigned char kAwaitReadTenths = 1;
const DWORD kPollFromMs = 500;
// The rest of a batch is awaited in one read that the device's settings end once it has come,
// or when the line has been quiet for whole tenths since the last character: for quiet times
// up to kBatchQuietMaxMs (a read that is let run longer would hold off an interrupt too long),
// and for at most kBatchMaxChars characters (a terminal's read waits for no more than that,
// whatever its settings ask: the system hands its input over in pieces of 64).
const DWORD kBatchQuietMaxMs = 500;
const DWORD kBatchMaxChars = 64;

struct ReadAhead {
    uint8_t bytes[kReadAheadSize];
    size_t first = 0, end = 0;
    DWORD rest = 0;
    bool readSinceLook = false;  // bytes were handed out, or a wait saw none come, since
                                 // the last count
    uint64_t lookedAtNs = 0;     // when the system was last asked (monotonic)
    bool inputSeen = false;      // a wait saw input come since then
    DWORD quietMs = 0;           // the last batch read ended on a line quiet that long (ms),
                                 // and nothing has been read since (0: not so)

    bool Holds() const { return end > first; }
    // The next held byte, when a count would answer from the buffer (bytes were handed out
    // since it last asked the system) and so the count and the read would change nothing else.
    bool TakeCounted(uint8_t* byte) {
        if (!readSinceLook || end <= first) return false;
        *byte = TakeOne();
        return true;
    }
    // The next held byte (one is held).
    uint8_t TakeOne() { return TakeHeldFrom(bytes, first, end); }
    // The input count of descriptor fd; fails (error recorded) as the system's count would.
    bool Count(int fd, DWORD* count);
    // ReadFile's part: held bytes first, then the system's, never waiting. A terminal at end
    // of file was hung up: that fails with EIO.
    bool Read(int fd, uint8_t* out, DWORD size, DWORD* got);
    void Drop();
    // What a wait saw: nothing came (the next count within a millisecond may answer from
    // that), or input came (the next count asks the system).
    void NoteQuiet();
    void NoteInput() {
        readSinceLook = false;
        inputSeen = true;
    }
    // A wait's part: one read of fd, a descriptor of the same device that is not
    // non-blocking, which the device's settings make return after kAwaitReadTenths tenths
    // of a second at most. 1 input came (and is held), 0 none came in that time, -1 the read
    // returned early with nothing (hung up) or failed.
    int AwaitFill(int fd);
    // A batch's part, once input has come: one read of fd (as for AwaitFill) which the
    // device's settings end once count characters have come or the line has been quiet for
    // quietMs since the last. 1 they came, 2 fewer came (quietMs is then kept), -1 the read
    // returned with nothing (hung up) or failed.
    int AwaitRest(int fd, DWORD count, DWORD quietMs);
    // After a wait on the timer: one read of what fd (non-blocking) holds. 1 input is held, 0
    // none was there (a hang-up or failure shows at the next count or read).
    int TakeWaiting(int fd);
    size_t HeldCount() const { return end - first; }

private:
    // Holds the n bytes that a waiting read took at now.
    void Filled(size_t n, uint64_t now);
    // Read past its usual case; apart, so that the usual case stays a few instructions.
    __attribute__((noinline)) bool ReadOther(int fd, uint8_t* out, DWORD size, DWORD* got);
};

// ---- the pace of a terminal's input (line_pace.cpp) ------------------------------------------
// Whether the rest of a block may be awaited on the timer. A wait on a terminal is woken by
// every piece of input the system hands over (on a paced line about one a millisecond, however
// many characters the wait asks for); while a block flows at the line's rate, a sleep on the
// timer through most of it wakes once instead. The pace is judged from what the waits saw: a
// flow of characters that came no faster than the rate allows the timer, one that came faster
// (an unpaced pseudo-terminal) forbids it. The block's last characters are still awaited on the
// terminal, so that the answer goes as soon as they are in, and a line that stalls or falls
// quiet is seen as before.
struct LinePace {
    // A character's time at the line's rate (0: not known), and whether the last flow judged came
    // no faster than it. Atomic: a thread whose write is held by flow control reads the rate
    // while another thread may change the line's settings.
    std::atomic<uint64_t> charNs{0};
    std::atomic<bool> paced{false};
    // The flow under way: the rest of one block, awaited in rounds.
    uint64_t flowStartNs = 0, flowLastNs = 0;
    DWORD flowLeft = 0;     // what its last round awaited
    DWORD flowChars = 0;    // characters taken in it so far
    bool flowSlow = false;  // a round on the timer found fewer than the rate brings: no more

    void SetRate(const DCB& dcb);
    // A round for the last count characters of a block begins at now (a new flow, unless it
    // continues the last one).
    void Begin(DWORD count, uint64_t now);
    // Begin, and how long to sleep on the timer before taking what has come (0: await them on
    // the terminal); a quarter of the caller's ms at most. lastReadNs: when the system's input
    // was last taken.
    uint64_t SleepNs(DWORD count, DWORD ms, uint64_t lastReadNs, uint64_t now);
    // The round took chars (sleptNs on the timer, 0: on the terminal) and ended at now.
    void Took(DWORD count, size_t chars, uint64_t sleptNs, uint64_t now);
};

// ---- gathering of writes (gather.cpp) ---------------------------------------------------------
// WriteFile sends through Send: inside a scope of BeginGather/EndGather, small writes of the
// calling thread to a device whose Gathers() is true are kept in the thread's buffer; outside,
// and for other devices, they go to the device at once. FlushGathered hands the thread's
// buffer to its device (each operation that waits, sleeps, changes the line or closes calls
// it first); DropGathered forgets the thread's bytes for d (a purge of its output);
// GatheredFor counts them; ForgetGathered is for a device being closed.
bool Send(Device& d, const uint8_t* bytes, DWORD size);
// Send's usual case alone: one byte for the device whose bytes the open scope holds; false
// (nothing done) for anything else.
bool GatherOne(Device& d, uint8_t byte);
void FlushGathered();
void DropGathered(const Device& d);
DWORD GatheredFor(const Device& d);
GatherRecord* ThreadGathering();  // the calling thread's record
void ForgetGathered(const Device& d);

// Writes every byte to fd, waiting while the system's buffer is full. Returns 0 or the error
// that stopped it (write_all.cpp).
int WriteAll(int fd, const uint8_t* bytes, size_t size);

// UUCP lock files of tty devices (uucp_lock.cpp). TakeUucpLock, called before a device path
// is opened, fails with EBUSY when a living process holds one of the device's locks, or
// something that is not a regular file sits under a lock's name; it takes none where the lock
// folder cannot be written. ReleaseUucpLock gives back what the open of that
// path took.
bool TakeUucpLock(const std::string& path);
void ReleaseUucpLock(const std::string& path);
// Why this thread's last TakeUucpLock refused (the lock file and its owner), or null: the text
// of EBUSY that FormatMessageA gives.
const char* BusyText();

// ---- DCB <-> termios (termios_settings.cpp) ------------------------------------------------
void SetRawMode(int fd);        // at open, keeping rate and format
bool ValidDcb(const DCB& dcb);  // what termios can express
// A pseudo-terminal carries bytes without a character format. ReadDcb starts from last, the
// latest accepted block (null before one was).
BOOL ApplyDcb(int fd, bool pseudoTerminal, const DCB& dcb);
BOOL ReadDcb(int fd, bool pseudoTerminal, const DCB* last, DCB* dcb);

// For a terminal that is not ours (the line of standard input and output): its rate, format
// and flow control read into a block (false if refused), or set from one, touching nothing
// else and nothing at all when they are already so; and the settings a transfer needs (bytes
// passed unchanged and unseen), saved first and put back afterwards.
struct TerminalMode {
    unsigned char bytes[64];
};
bool ReadLineSettings(int fd, DCB* dcb);
BOOL ApplyLineSettings(int fd, bool pseudoTerminal, const DCB& dcb);
bool MakeTransparent(int fd, TerminalMode* saved, bool* changed);  // false: refused
// When a blocking read of a terminal in raw mode returns: once minChars have come, or tenths
// tenths of a second after the last one (minChars 0: after tenths, or at the first). The
// setting is the terminal's, shared by all its descriptors; false if refused. *known holds the
// settings as last written here when *valid (else they are read first): one system call.
bool SetReadWake(int fd, TerminalMode* known, bool* valid, unsigned char minChars,
                 unsigned char tenths);
void RestoreMode(int fd, const TerminalMode& saved);

// ---- operations on a terminal's descriptor (tty_device.cpp) ----------------------------------
// What the termios device does, for other kinds that have a terminal too. Failures record the
// error (Fail).
bool IsPseudoTerminal(int fd);
bool ReadErrorCounters(int fd, int counts[5]);  // false if the device cannot count them
bool TerminalEscape(int fd, DWORD func);
bool TerminalSetBreak(int fd, bool on);
bool TerminalModemStatus(int fd, DWORD* status);
// CE_* bits of the counters that moved since counts; a device that cannot count (refused set
// once) has none.
DWORD TakeErrorCounts(int fd, int counts[5], bool* refused);

// ---- test hooks (testing/, compiled only with TOOLKIT_TEST_HOOKS) ---------------------------
// The simulated devices, the virtual clock, injected faults and the tests' settings. Without
// the hooks these are constants that the compiler folds away: production calls pay nothing.
#ifdef TOOLKIT_TEST_HOOKS
// Counts a call of op; when a fault is armed for this call, records its error and returns true
// (the caller then returns its failure value).
bool Faulted(testing::Op op);
// For the calls' fast paths: whether any fault is armed for the calling thread (the fast path
// then stands aside), and the count of a call that a fast path made in effect.
bool FaultsArmed();
void CountCall(testing::Op op);
// The same for the views of one-character calls: the calling thread's flag and counter.
const bool* FaultsArmedFlag();
long long* CallCounter(testing::Op op);
bool VirtualClockOn();
DWORD VirtualTicks();
void VirtualSleep(DWORD ms);
BOOL VirtualWait(DWORD ms);
// True if a test attached a simulated device as COMn; *opened is then it, opened, or null
// with errno set (EBUSY: it is open already).
bool OpenAttachedSim(int comNumber, Device** opened);
// The tests' disk space: false (ENOSPC recorded) when none is left, else *count cut to what
// is left; DiskSpaceUsed takes off what was written.
bool DiskSpaceFor(unsigned int* count);
void DiskSpaceUsed(unsigned int bytes);
// A test's reader of I/O port bytes: true with its answer when one is set.
bool TestIoPortRead(unsigned address, int* value);
std::string TestLockFolder();  // empty: the system's
#else
inline bool Faulted(testing::Op) { return false; }
inline bool FaultsArmed() { return false; }
inline void CountCall(testing::Op) {}
inline const bool* FaultsArmedFlag() { return nullptr; }
inline long long* CallCounter(testing::Op) { return nullptr; }
inline bool VirtualClockOn() { return false; }
inline DWORD VirtualTicks() { return 0; }
inline void VirtualSleep(DWORD) {}
inline BOOL VirtualWait(DWORD) { return FALSE; }
inline bool OpenAttachedSim(int, Device**) { return false; }
inline bool DiskSpaceFor(unsigned int*) { return true; }
inline void DiskSpaceUsed(unsigned int) {}
inline bool TestIoPortRead(unsigned, int*) { return false; }
inline std::string TestLockFolder() { return std::string(); }
#endif
int OpenFiles();  // files open through _lopen/_lcreat (files.cpp)

}  // namespace detail
}  // namespace plat
