// The one interface behind the serial device operations. Each kind of device (the termios
// device, the simulated device of the tests, ...) is a whole file that implements it, and
// devices.cpp chooses the kind once, at open, from the mapped name. The operations
// (serial_ops.cpp, clock.cpp) call only this interface: fault checks, argument checks, the
// kept values (time-outs, queue sizes, event mask) and sending the gathered writes before
// waits and line changes are theirs; everything that touches the device is the kind's.
//
// Helpers that a kind over file descriptors may use: ReadAhead (read_ahead.cpp), so that one
// read() serves many one-character reads, and WriteAll (write_all.cpp). A kind whose Gathers()
// is true has the one-character writes of a driver's step gathered into one Write
// (gather.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform_api.h"

namespace plat {
namespace detail {

struct ReadAhead;

class Device {
public:
    virtual ~Device() {}

    // ---- reading and writing ----
    // Hands out up to size bytes that have arrived, without waiting (0 when none has); false,
    // with the error recorded (Fail), when the device refuses.
    virtual bool Read(uint8_t* out, DWORD size, DWORD* got) = 0;
    // Takes every byte (writes have no time-out); false with the error recorded.
    virtual bool Write(const uint8_t* bytes, DWORD size) = 0;
    // One byte that a count would answer for from what the device holds, without asking the
    // system, and that a read would hand out next: taken into *byte (true) when a count and a
    // one-byte read would have had no other effect (and those effects made), else nothing done.
    virtual bool TakeHeld(uint8_t* byte) { (void)byte; return false; }
    // The read-ahead from which TakeHeld takes, when taking has no effect beyond the read-ahead's
    // own (a view of the handle may then take its bytes directly); else null.
    virtual ReadAhead* PlainHeld() { return nullptr; }
    // The small writes of a driver's step may be gathered into one Write.
    virtual bool Gathers() const { return false; }
    // Bytes arrived and not yet read; false with the error recorded.
    virtual bool InputCount(DWORD* count) = 0;
    // Bytes written and not yet sent, whatever holds them.
    virtual DWORD OutputCount() = 0;
    // Drops what is waiting to be sent (PURGE_TX*) and what has arrived (PURGE_RX*).
    virtual void Purge(DWORD flags) = 0;

    // ---- the line ----
    virtual bool ApplySettings(const DCB& dcb) = 0;  // refused: EINVAL, the line unchanged
    // Before ApplySettings: a device whose settings are another program's (the line of
    // standard input and output) writes those it keeps into the caller's block.
    virtual bool KeepOwnSettings(DCB* dcb) { (void)dcb; return true; }
    virtual bool ReadSettings(DCB* dcb) = 0;
    // EscapeCommFunction's codes (SETDTR ... CLRBREAK); an unknown code fails with EINVAL.
    virtual bool Escape(DWORD func) = 0;
    virtual bool SetBreak(bool on) = 0;
    // The modem input lines as MS_* bits; false (error recorded) if refused.
    virtual bool ModemStatus(DWORD* lines) = 0;
    // CE_* bits of the line errors since the last call.
    virtual DWORD TakeLineErrors() = 0;

    // ---- waiting (clock.cpp) ----
    // The descriptor that becomes readable when input arrives, or -1 (the kind has none).
    virtual int WaitDescriptor() const { return -1; }
    // Input has arrived that a wait cannot see on the descriptor (taken from the system
    // already, or simulated): a wait returns at once.
    virtual bool InputWaiting() { return false; }
    // The tick on the clock in use at which input is next due without the descriptor (the
    // simulated device's queue); false if none is.
    virtual bool NextInputDue(DWORD* tick) { (void)tick; return false; }
    // What a wait saw on the descriptor: input came (true) or the time ran out with none.
    virtual void Waited(bool inputCame) { (void)inputCame; }
    // A wait on this device alone, in one system call that sleeps until input arrives (and
    // takes it) or a part of ms has passed: 1 input came, 0 none came in the time it slept
    // (the caller waits on for the rest), -1 the kind cannot (the caller polls).
    virtual int AwaitInput(DWORD ms) { (void)ms; return -1; }
    // The rest of a batch, once a wait saw its first character come: sleeps in one system call
    // until count characters are held or the line has been quiet for quietMs since the last
    // one came, taking what came. 1 done, 2 done with fewer than count come (the line fell
    // quiet), -1 the kind cannot (the wait ends at the first character, as any other).
    virtual int AwaitRest(DWORD count, DWORD quietMs) { (void)count; (void)quietMs; return -1; }
    // A batch of count characters that flows at the line's pace, before its first character
    // came: sleeps on the timer through most of it (part of ms at most), then takes what came.
    // 1 input came (*firstMs: about when the first did, after a pause of the line), 0 none
    // came (the caller waits on for the rest of ms), -1 not so (the caller waits on the line).
    virtual int AwaitPaced(DWORD count, DWORD ms, DWORD* firstMs) {
        (void)count; (void)ms; (void)firstMs;
        return -1;
    }
    // The last AwaitRest ended on a line quiet for at least quietMs, and nothing came since.
    virtual bool FellQuiet(DWORD quietMs) { (void)quietMs; return false; }

    // Gives the device back to the system; false with the error recorded (the device is
    // given back all the same). Called once; the record is deleted after.
    virtual bool Close() = 0;

    // ---- kept for GetComm*: the operations store them, then call Kept() ----
    COMMTIMEOUTS timeouts{};
    DWORD rxQueueSize = 0, txQueueSize = 0;
    DWORD eventMask = 0;
    virtual void Kept() {}

    // ---- the operations' own ----
    int sendError = 0;  // a gathered write refused, reported by the next WriteFile
    // The thread that called an operation on the device last (Lookup): a wait looks only at
    // the devices of the waiting thread, so that threads driving other ports neither wake it
    // nor have their records touched by it.
    std::atomic<const void*> user{nullptr};
};

// The kinds, each in its own file. Each opens its device or returns null with errno set. (The
// tests' simulated device is one more, in test builds: testing/sim_device.cpp.)
Device* OpenTerminal(const std::string& path);         // tty_device.cpp
// rfc2217://HOST:PORT or tcp://HOST:PORT, a port on a serial device server (net/net_device.cpp).
Device* OpenNetwork(const std::string& name);
// The same over a socket already connected (non-blocking): telnet or raw. For the fuzz target,
// which plays the server on the other end of a socket pair.
Device* OpenNetworkOn(int fd, bool telnet);
Device* OpenStandardIo();                              // standard_io_line.cpp: "-"

}  // namespace detail
}  // namespace plat
