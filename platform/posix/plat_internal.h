// Shared inside the POSIX platform library only (never installed, never included by the
// libraries): the table of open devices, the simulated device record, the clock and the fault
// check that the operation files use.
//
// Sections: errors; faults; the clock; simulated devices; the open-device table.
#pragma once

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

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

// ---- faults ----------------------------------------------------------------------------------
// Counts a call of op; when a fault is armed for this call, records its error and returns true
// (the caller then returns its failure value).
bool Faulted(testing::Op op);
void ResetFaults();  // rules and counters

// ---- the clock -------------------------------------------------------------------------------
bool VirtualClockOn();
DWORD Now();  // the tick count of the clock in use
void ResetClock();
// True once tick has come on the clock in use (wrap-safe).
inline bool TickReached(DWORD now, DWORD tick) { return static_cast<int32_t>(now - tick) >= 0; }

}  // namespace detail

namespace testing {

// One byte queued for the library: due at once, or from the tick given.
struct QueuedByte {
    uint8_t value;
    bool immediate;
    DWORD due;
};

struct SimDevice::State {
    int comNumber = 0;
    bool open = false;
    bool attached = true;  // false once another Attach of the same number replaced it

    std::vector<uint8_t> written;
    std::vector<DWORD> writeTimes;
    std::deque<QueuedByte> queue;  // ordered by due time, so the due bytes form its front
    Peer peer;
    bool inPeer = false;

    DWORD modemLines = 0;
    DWORD injectedErrors = 0;

    DCB dcb{};  // the latest accepted block (a fresh device's defaults before that)
    bool dtr = false, rts = false, breakOn = false;
    int setCommStateCalls = 0;
    std::vector<DWORD> escapes;
    std::vector<DWORD> purges;
    DWORD rxQueueSize = 0, txQueueSize = 0;
    COMMTIMEOUTS timeouts{};
    DWORD eventMask = 0;

    std::vector<DWORD> refusedRates;
    bool refuseAll = false;
};

}  // namespace testing

namespace detail {

typedef testing::SimDevice::State SimState;

// The simulated device attached as COMn, or null.
SimState* AttachedSim(int comNumber);
size_t SimDue(const SimState& s);            // queued bytes due now
bool SimNextDue(const SimState& s, DWORD* tick);  // the earliest queued byte not yet due
bool AnyOpenSimInputDue();
bool NextOpenSimDue(DWORD* tick);
// Runs the peer of one device (after a write), or of all open devices (after the clock moved).
void RunPeer(SimState& s);
void RunAllPeers();
bool InPeer();
void ResetSims();
DCB FreshDcb();

// ---- the open-device table -------------------------------------------------------------------
const int kMaxDevices = 64;
const size_t kReadAheadSize = 4096;  // a pseudo-terminal's whole input buffer
const size_t kQueueSize = 2048;      // transmit queue (write_behind.cpp): a 1K block and more

struct Device {
    SimState* sim = nullptr;  // a simulated device, or
    int fd = -1;              // a real one
    std::string path;

    bool haveDcb = false;  // a block has been accepted since the open
    DCB dcb{};             // the latest accepted block: what termios cannot hold is kept here
    COMMTIMEOUTS timeouts{};
    DWORD rxQueueSize = 0, txQueueSize = 0;
    DWORD eventMask = 0;

    bool pseudoTerminal = false;  // carries bytes without a character format
    bool icountRefused = false;  // the device cannot count line errors (a pseudo-terminal)
    int icount[5] = {0, 0, 0, 0, 0};  // frame, parity, overrun, brk, buf_overrun at the last query

    // Read-ahead of a real device: what one read() took from the system and no ReadFile has
    // handed out yet, so that a caller reading one character at a time costs no system call
    // per character. The input count is these bytes plus what the system still held when it
    // was last asked (readAheadRest, non-zero only when the buffer was full then).
    uint8_t readAhead[kReadAheadSize];
    size_t readAheadFirst = 0, readAheadEnd = 0;
    DWORD readAheadRest = 0;
    bool readSinceLook = false;  // ReadFile handed bytes out, or a wait saw none come, since
                                 // the last count
    uint64_t lookedAtNs = 0;     // when the system was last asked (monotonic)

    // Transmit queue of a real device (write_behind.cpp): bytes that WriteFile has taken and
    // not yet handed to the system, and the error of the last attempt to hand them over.
    uint8_t queued[kQueueSize];
    size_t queuedCount = 0;
    int queuedError = 0;
    bool writeThrough = false;  // after a failed hand-over, until a write succeeds
};

// The record of an open handle, or null (with EBADF recorded).
Device* Lookup(HANDLE h);
// Every open device, for waiting on input; returns how many were stored.
int OpenDevices(Device* open[kMaxDevices]);
void CloseSimHandles();

// A wait on a real device holding no read-ahead ended with nothing come: the next input count
// within a millisecond may answer from that.
void NoteQuiet(Device& d);

// True if a real device holds read-ahead bytes not yet handed out.
inline bool HoldsReadAhead(const Device& d) {
    return d.sim == nullptr && d.readAheadEnd > d.readAheadFirst;
}

// Transmit queue of real devices (write_behind.cpp). QueueOutput takes the bytes of a WriteFile
// (failing with the error of an earlier hand-over if there was one); FlushOutput hands every
// queued byte of every device to the system, and is called by each operation that waits,
// sleeps, changes the line or closes; DropOutput forgets a device's queued bytes; QueuedOutput
// is how many the device holds.
BOOL QueueOutput(Device& d, const uint8_t* bytes, DWORD size);
void FlushOutput();
void DropOutput(Device& d);
DWORD QueuedOutput(const Device& d);

// Line-error counters of a real device (defined with the termios code). False if refused.
bool ReadErrorCounters(int fd, int counts[5]);

// DCB <-> termios for real devices (termios_settings.cpp).
void SetRawMode(int fd);        // at open, keeping rate and format
bool ValidDcb(const DCB& dcb);  // what termios can express
BOOL ApplyDcb(Device& d, const DCB& dcb);
BOOL ReadDcb(Device& d, DCB* dcb);

}  // namespace detail
}  // namespace plat
