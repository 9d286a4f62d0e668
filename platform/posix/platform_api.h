// The POSIX side of the platform seam: the Win32 subset that the libraries rely on, implemented
// over termios devices, file descriptors and CLOCK_MONOTONIC by platform/posix/*.cpp.
//
// Sections: basic types; serial device types and constants; serial device operations; errors;
// files on small integer handles; time and waiting; text.
#pragma once

#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define PLAT_EXPORT __attribute__((visibility("default")))
#else
#define PLAT_EXPORT
#endif

namespace plat {

// ---- basic types ---------------------------------------------------------------------------
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef int BOOL;
typedef long LONG;
typedef int HFILE;
typedef void* HANDLE;
typedef const char* LPCSTR;

const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
const HFILE HFILE_ERROR = -1;
const DWORD MAXDWORD = 0xFFFFFFFFu;

// ---- serial device types and constants -----------------------------------------------------
struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
};
static_assert(sizeof(DCB) == 28, "DCB must keep the 28-byte layout");

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};

struct COMSTAT {
    DWORD fCtsHold : 1;
    DWORD fDsrHold : 1;
    DWORD fRlsdHold : 1;
    DWORD fXoffHold : 1;
    DWORD fXoffSent : 1;
    DWORD fEof : 1;
    DWORD fTxim : 1;
    DWORD fReserved : 25;
    DWORD cbInQue;
    DWORD cbOutQue;
};

const DWORD GENERIC_READ = 0x80000000u;
const DWORD GENERIC_WRITE = 0x40000000u;
const DWORD OPEN_EXISTING = 3;
const DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
// The code with which CreateFileA refuses a device that is open already (EBUSY).
const DWORD DEVICE_BUSY_ERROR = 16;

const BYTE NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4;
const BYTE ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;
const DWORD DTR_CONTROL_DISABLE = 0, DTR_CONTROL_ENABLE = 1, DTR_CONTROL_HANDSHAKE = 2;
const DWORD RTS_CONTROL_DISABLE = 0, RTS_CONTROL_ENABLE = 1, RTS_CONTROL_HANDSHAKE = 2,
            RTS_CONTROL_TOGGLE = 3;

const DWORD SETXOFF = 1, SETXON = 2, SETRTS = 3, CLRRTS = 4, SETDTR = 5, CLRDTR = 6,
            RESETDEV = 7, SETBREAK = 8, CLRBREAK = 9;

const DWORD EV_RXCHAR = 0x0001, EV_BREAK = 0x0040;

const DWORD PURGE_TXABORT = 0x0001, PURGE_RXABORT = 0x0002, PURGE_TXCLEAR = 0x0004,
            PURGE_RXCLEAR = 0x0008;

const DWORD CE_RXOVER = 0x0001, CE_OVERRUN = 0x0002, CE_RXPARITY = 0x0004, CE_FRAME = 0x0008,
            CE_BREAK = 0x0010, CE_TXFULL = 0x0100, CE_PTO = 0x0200, CE_IOE = 0x0400,
            CE_DNS = 0x0800, CE_OOP = 0x1000, CE_MODE = 0x8000;

const DWORD MS_CTS_ON = 0x0010, MS_DSR_ON = 0x0020, MS_RING_ON = 0x0040, MS_RLSD_ON = 0x0080;

// ---- serial device operations --------------------------------------------------------------
// "\\.\COMn" (n = 1..16) names the device in OVIK_COM<n>, else /dev/ttyS<n-1> (or a simulated
// device attached as COMn); any other name is a device path. Opening is exclusive: a device that
// is open, here or in another process, is refused (EBUSY). Handles are small and never 0.
// Settings that termios cannot express are refused with EINVAL and change nothing; reads never
// wait; a write returns once the system has taken every byte (inside a gathering scope, below,
// once the scope has).
PLAT_EXPORT HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, void* security,
                               DWORD disposition, DWORD flags, HANDLE templ);
PLAT_EXPORT BOOL CloseHandle(HANDLE h);
PLAT_EXPORT BOOL GetCommState(HANDLE h, DCB* dcb);
PLAT_EXPORT BOOL SetCommState(HANDLE h, DCB* dcb);
PLAT_EXPORT BOOL SetupComm(HANDLE h, DWORD rxQueue, DWORD txQueue);
PLAT_EXPORT BOOL GetCommTimeouts(HANDLE h, COMMTIMEOUTS* t);
PLAT_EXPORT BOOL SetCommTimeouts(HANDLE h, COMMTIMEOUTS* t);
PLAT_EXPORT BOOL SetCommMask(HANDLE h, DWORD mask);
PLAT_EXPORT BOOL EscapeCommFunction(HANDLE h, DWORD func);
PLAT_EXPORT BOOL ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat);
PLAT_EXPORT BOOL PurgeComm(HANDLE h, DWORD flags);
PLAT_EXPORT BOOL GetCommModemStatus(HANDLE h, DWORD* status);
PLAT_EXPORT BOOL SetCommBreak(HANDLE h);
PLAT_EXPORT BOOL ClearCommBreak(HANDLE h);
PLAT_EXPORT BOOL ReadFile(HANDLE h, void* buffer, DWORD size, DWORD* read, void* overlapped);
PLAT_EXPORT BOOL WriteFile(HANDLE h, const void* buffer, DWORD size, DWORD* written,
                           void* overlapped);

// Gathering of the calling thread's writes, for a driver's step: between BeginGather and the
// matching EndGather, small writes to a device go to the system in one write() when the scope
// ends, or before the thread waits, sleeps, changes the line or closes a device, or writes to
// another device. Scopes nest; outside one, every write goes straight to the system.
PLAT_EXPORT void BeginGather();
PLAT_EXPORT void EndGather();

// The usual case of one character each way, in a few instructions and with exactly the effects
// of the full calls that it stands for; when it cannot serve, nothing has happened and the
// caller makes the full calls:
//   TakeHeldByte: what a ClearCommError whose results are not looked at, followed by a one-byte
//                 ReadFile, gives when a character has arrived and is held already: 0..255, or
//                 -1 (anything else: make the calls).
//   PutGathered:  a one-byte WriteFile of the calling thread inside a gathering scope, to the
//                 device whose bytes the scope already holds; FALSE: make the call.
PLAT_EXPORT int TakeHeldByte(HANDLE h);
PLAT_EXPORT BOOL PutGathered(HANDLE h, BYTE byte);

// Cheaper still: a view of one handle for the thread that uses it, through which a library takes
// or adds such a character itself, with no call. ViewCharacters(h, view), asked after a full
// call on h has served, makes the caller's record (all zeros, or one made before) the handle's
// view for the calling thread, where the handle has one; TakeViewed and PutViewed then
// serve only where TakeHeldByte and PutGathered would, with the same effects, and otherwise
// return -1 / false with nothing done (make the calls, then ask for the view again). The record
// must live as long as the process: a view stops serving when the handle is closed, when another
// thread uses the device, when an interrupt flag or the line tap is set (there is none while a
// tap is on), and while an interrupt or (tests) a fault stands in the way. One thread at a time
// uses a handle.
struct GatherRecord;  // the thread's gathered writes (gather.cpp)
namespace detail {
class Device;
}
struct CharacterView {
    const void* thread;  // the thread served (its thread pointer); null: the view serves none
    // Reading: the device's read-ahead; heldCounted: a count would answer from the held bytes
    // (always false where taking has other effects).
    const uint8_t* heldBytes;
    size_t* heldFirst;
    size_t* heldEnd;
    const bool* heldCounted;
    // Writing: the thread's gathering, which must be holding this device's bytes.
    GatherRecord* gather;
    const detail::Device* device;
    const int* sendError;  // a refused gathered write, still to be reported
    const volatile sig_atomic_t* interrupted;  // the registered flag (or one never set)
    // Test builds: the calling thread's counts of the calls a take (a count and a one-byte
    // read) or a put (a one-byte write) stands for, and whether a fault is armed (the calls
    // must then come). Null otherwise.
    long long* queryCalls;
    long long* readCalls;
    long long* writeCalls;
    const bool* faultsArmed;
};
struct GatherRecord {
    static const size_t kSize = 2048;  // a 1K block and more
    int depth;                         // open scopes of the thread
    detail::Device* device;            // whose bytes the buffer holds
    size_t count;
    uint8_t* bytes;                    // kSize bytes, or null: nothing is gathered
};
PLAT_EXPORT void ViewCharacters(HANDLE h, CharacterView* view);

// The two steps the views share with the calls they stand for. A held byte taken off
// [first, end), which must not be empty (emptied, both go back to 0); a byte added to the
// thread's gathering when it holds device's bytes, has room, and no refused write waits.
inline uint8_t TakeHeldFrom(const uint8_t* bytes, size_t& first, size_t& end) {
    uint8_t byte = bytes[first++];
    if (first == end) first = end = 0;
    return byte;
}
inline bool GatherByte(GatherRecord& g, const detail::Device* device, int sendError, BYTE byte) {
    if (g.depth == 0 || g.device != device || g.count >= GatherRecord::kSize || sendError != 0)
        return false;
    g.bytes[g.count++] = byte;
    return true;
}

inline bool ServesThisThread(const CharacterView& v) {
    return __atomic_load_n(&v.thread, __ATOMIC_RELAXED) == __builtin_thread_pointer();
}

inline int TakeViewed(CharacterView& v) {
    if (!ServesThisThread(v) || !*v.heldCounted || *v.interrupted != 0) return -1;
    if (*v.heldFirst >= *v.heldEnd) return -1;
    if (v.faultsArmed != nullptr) {
        if (*v.faultsArmed) return -1;
        ++*v.queryCalls;
        ++*v.readCalls;
    }
    return TakeHeldFrom(v.heldBytes, *v.heldFirst, *v.heldEnd);
}

inline bool PutViewed(CharacterView& v, BYTE byte) {
    if (!ServesThisThread(v)) return false;
    if (v.faultsArmed != nullptr && *v.faultsArmed) return false;
    if (!GatherByte(*v.gather, v.device, *v.sendError, byte)) return false;
    if (v.faultsArmed != nullptr) ++*v.writeCalls;
    return true;
}

// ---- errors --------------------------------------------------------------------------------
// GetLastError is the errno of the failed call; FormatMessageA gives its strerror text.
const DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000u;
const DWORD LANG_SYSTEM_DEFAULT = 0x0800u;
PLAT_EXPORT DWORD GetLastError();
PLAT_EXPORT void SetLastError(DWORD code);
PLAT_EXPORT DWORD FormatMessageA(DWORD flags, const void* source, DWORD code, DWORD language,
                                 char* buffer, DWORD size, va_list* args);

// ---- files on small integer handles (never 0) ----------------------------------------------
const int OF_READ = 0x0000, OF_WRITE = 0x0001, OF_READWRITE = 0x0002;
const int OF_SHARE_COMPAT = 0x0000, OF_SHARE_EXCLUSIVE = 0x0010, OF_SHARE_DENY_WRITE = 0x0020,
          OF_SHARE_DENY_READ = 0x0030, OF_SHARE_DENY_NONE = 0x0040;
const int FILE_BEGIN = 0, FILE_CURRENT = 1, FILE_END = 2;
// File names are compared exactly: "Makefile" and "makefile" are two files.
const bool FILE_NAMES_IGNORE_CASE = false;
PLAT_EXPORT HFILE _lopen(LPCSTR path, int mode);
PLAT_EXPORT HFILE _lcreat(LPCSTR path, int attribute);
PLAT_EXPORT unsigned int _lread(HFILE f, void* buffer, unsigned int count);
PLAT_EXPORT unsigned int _lwrite(HFILE f, const void* buffer, unsigned int count);
PLAT_EXPORT LONG _llseek(HFILE f, LONG offset, int origin);
PLAT_EXPORT HFILE _lclose(HFILE f);
// Sets the modification time of an open file (seconds since 1970, UTC). FALSE on failure, with
// GetLastError set.
PLAT_EXPORT BOOL SetFileWriteTime(HFILE f, DWORD unixSeconds);

// ---- time and waiting ----------------------------------------------------------------------
PLAT_EXPORT DWORD GetTickCount();
PLAT_EXPORT void Sleep(DWORD ms);
// Sleeps until a character arrives on any open serial device, or ms have passed. Returns
// non-zero when it woke because input is waiting. Never spins.
PLAT_EXPORT BOOL WaitForInput(DWORD ms);
// As WaitForInput, for the rest of a block whose count characters come back to back: a device
// that can sleeps on after the first of them until all have come, or until the line has been
// quiet for about ms since the last one came, in one system call (one wake-up for the batch,
// not one per character); any other waits as WaitForInput. *firstMs receives how long it slept
// before the first character came. Returns 0 when nothing came, 1 when input is waiting, or
// WAIT_LINE_QUIET: nothing is waiting and the line has been quiet for ms since the characters
// of the last such wait came, fewer than it waited for (the rest is not coming).
const int WAIT_LINE_QUIET = 2;
PLAT_EXPORT int WaitForCharacters(DWORD ms, DWORD count, DWORD* firstMs);

// ---- interruption --------------------------------------------------------------------------
// The flag that the application's signal handler sets on Ctrl-C or SIGTERM (null: none). Once it
// is non-zero, waits for input end at once (WaitForInput returns non-zero, so that the caller
// reads; a Sleep under way ends at the signal, later ones sleep as asked, never spinning), reads
// and input counts of devices fail with EINTR, and so does a write that would have to wait
// (flow control, a full buffer, a server that takes nothing) once 0.3 s have passed since the
// interrupt (so that a block under way and the CANs of a cancel still go out); closing still
// goes. A wait for input ends at the signal itself when the waiting thread takes it (even one
// that came just before the wait began), and looks at the flag at least every second
// otherwise; other waits look at it at least every kInterruptSliceMs.
const int kInterruptSliceMs = 100;
PLAT_EXPORT void SetInterruptFlag(const volatile sig_atomic_t* flag);
// True once that flag is set: for a caller's own wait on something that is not input (a modem
// line), which no read or wait of the platform would end.
PLAT_EXPORT BOOL InterruptSeen();

// ---- text ----------------------------------------------------------------------------------
// printf-style into dst of size bytes (size >= 1), always terminated; returns the length written.
PLAT_EXPORT int FormatText(char* dst, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
PLAT_EXPORT int lstrlenA(LPCSTR s);

// ---- low-level hardware ---------------------------------------------------------------------
// Reads one byte from an I/O port address. Returns 0..255, or -1 with GetLastError set where the
// system does not allow it.
PLAT_EXPORT int ReadIoPortByte(unsigned address);

}  // namespace plat
