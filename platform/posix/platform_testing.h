// Test support of the POSIX platform library: a simulated serial line, a virtual clock and
// injected faults. Tests drive the real shared libraries through their exports; what the
// libraries do to the system is observed and steered here.
//
// Sections: the virtual clock; simulated devices; faults of system calls; UUCP lock files;
// files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform_api.h"

namespace plat {
namespace testing {

// ---- the virtual clock -----------------------------------------------------------------------
// Once enabled, GetTickCount reads the virtual clock, and Sleep and WaitForInput advance it
// instead of sleeping (WaitForInput stops early at the moment input becomes due on a device).
// WaitForInput called while input is already due returns at once, after one millisecond, so that
// a caller waiting on another port (or not reading) still reaches its time-out.
// The clock moves through every due time of queued input on the way, running the peers at each.
// AdvanceClock does nothing under the real clock. A peer must not move the clock (Sleep,
// WaitForInput, AdvanceClock): that aborts the test program.
PLAT_EXPORT void UseVirtualClock(DWORD startTicks);
PLAT_EXPORT void UseRealClock();
PLAT_EXPORT void AdvanceClock(DWORD ms);
PLAT_EXPORT DWORD VirtualNow();

// ---- simulated devices -----------------------------------------------------------------------
class SimDevice;
// Called after every write of the library to the device and whenever the virtual clock moves,
// so that a scripted peer can answer what it has read. A peer may queue bytes, take written
// bytes and set lines; peers never run inside a peer.
typedef std::function<void(SimDevice&)> Peer;

class PLAT_EXPORT SimDevice {
public:
    // Bytes the library wrote, oldest first; Take empties the capture.
    std::vector<uint8_t> Written() const;
    std::vector<uint8_t> TakeWritten();
    // Ticks (virtual clock) at which each written byte went out, in step with Written().
    std::vector<DWORD> WriteTimes() const;

    // Bytes for the library to read: now, or once the virtual clock reaches the tick given.
    void Queue(const std::vector<uint8_t>& bytes);
    void Queue(const std::string& bytes);
    void QueueAt(DWORD tick, const std::vector<uint8_t>& bytes);
    size_t Pending() const;  // bytes queued and due, not yet read

    void SetPeer(Peer peer);

    // Modem input lines as MS_* bits; what GetCommModemStatus reports.
    void SetModemLines(DWORD msBits);
    // Line errors (CE_* bits) that the next ClearCommError reports and clears.
    void InjectErrors(DWORD ceBits);
    // Bytes that the device reports as still to be sent (cbOutQue) until a purge of its
    // output empties them.
    void SetOutputCount(DWORD bytes);
    // The block that GetCommState reports before the library sets one (a fresh device's
    // defaults unless set).
    void SetDcb(const DCB& dcb);

    // What the library has done to the device.
    DCB LastDcb() const;           // the block of the latest accepted SetCommState
    bool Dtr() const;              // DTR as switched by EscapeCommFunction
    bool Rts() const;
    bool BreakOn() const;
    int SetCommStateCalls() const;  // every call that reached the device, accepted or not
    std::vector<DWORD> Escapes() const;  // every EscapeCommFunction code, in order
    std::vector<DWORD> Purges() const;   // every PurgeComm flag word, in order
    DWORD RxQueueSize() const;           // as given to SetupComm
    COMMTIMEOUTS Timeouts() const;       // as last set by SetCommTimeouts
    DWORD EventMask() const;             // as last set by SetCommMask
    bool IsOpen() const;

    // Refuse SetCommState for these values (as a device that cannot take them would).
    void RefuseBaud(DWORD rate);
    void RefuseAllSettings(bool refuse);

    struct State;
    explicit SimDevice(State* s) : s_(s) {}
    State* s_;
};

// Attaches a simulated device as COMn (n = 1..16): CreateFileA("\\.\COMn") opens it instead of
// the device map. Returns the device, which lives until DetachAll. Attaching the same number
// again replaces the device for later opens.
PLAT_EXPORT SimDevice Attach(int comNumber);
// Closes every handle of a simulated device and forgets the devices; also goes back to the real
// clock, clears faults and counters, gives I/O port reads back to the system, and makes the disk
// space unlimited.
PLAT_EXPORT void DetachAll();

// ---- faults of system calls ----------------------------------------------------------------
enum class Op {
    CreateFile, CloseHandle, GetCommState, SetCommState, GetCommTimeouts, SetCommTimeouts,
    SetCommMask, EscapeCommFunction, ClearCommError, GetCommModemStatus, ReadFile, WriteFile,
    SetCommBreak, ClearCommBreak, FileOpen, FileCreate, FileRead, FileWrite, FileSeek, FileClose,
};
// The nth call (1 = the next) of op from now fails with the error code given: it returns its
// failure value with GetLastError (and errno) set to the code. Faults apply to simulated and real
// devices and to files. A failing CloseHandle or _lclose still releases the handle, as close()
// does. Rules and counts are those of the calling thread (a forked child inherits them).
PLAT_EXPORT void FailNth(Op op, int nth, DWORD error);
// Every call of op from the nth on fails.
PLAT_EXPORT void FailFrom(Op op, int nth, DWORD error);
PLAT_EXPORT void ClearFaults();
// Calls of op since DetachAll (or the start), counted whether or not they failed.
PLAT_EXPORT int Calls(Op op);

// ---- UUCP lock files -------------------------------------------------------------------------
// The folder in which lock files of tty devices are looked for and made, in place of the
// system's (/var/lock, else /run/lock); empty goes back to the system's.
PLAT_EXPORT void SetUucpLockFolder(const std::string& folder);

// ---- low-level hardware --------------------------------------------------------------------
// From now on ReadIoPortByte asks reader instead of the system: a value 0..255 is the byte at
// the address, a negative value -code a refusal with that error code. Null goes back to the
// system; DetachAll does too.
PLAT_EXPORT void SetIoPortReader(int (*reader)(unsigned address));

// ---- files -----------------------------------------------------------------------------------
// Disk space left for _lwrite in bytes: a write beyond it writes what fits (a short count), and
// one with nothing left fails with ENOSPC. Negative means unlimited.
PLAT_EXPORT void SetDiskSpace(long long bytes);
// Files opened through _lopen/_lcreat and not yet closed.
PLAT_EXPORT int OpenFileCount();

}  // namespace testing
}  // namespace plat
