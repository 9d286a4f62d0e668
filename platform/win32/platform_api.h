// The Windows side of the platform seam: a thin pass-through to the real Win32 API.
//
// The libraries call plat::X for the same names that platform/posix/platform_api.h declares,
// with the same meaning; here each is the system's own type, constant or kernel32 function.
// Win32 gives most constants as macros, which cannot be named inside a namespace, so each one
// is copied into a typed constant of namespace plat and the macro is then removed. Only the
// services that Win32 lacks (WaitForInput, BeginGather/EndGather, TakeHeldByte/PutGathered,
// FormatText, ReadIoPortByte) are written here, inline, so that no platform DLL is needed beside
// the three libraries.
//
// Sections: the system header; basic types; constants; serial device operations; errors; files
// on small integer handles; time and waiting; text; low-level hardware.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Nothing is exported from the seam: on Windows it lives inside each library.
#define PLAT_EXPORT

namespace plat {

// ---- basic types ---------------------------------------------------------------------------
using ::BOOL;
using ::BYTE;
using ::DWORD;
using ::HANDLE;
using ::HFILE;
using ::LONG;
using ::LPCSTR;
using ::WORD;

using ::COMMTIMEOUTS;
using ::COMSTAT;
using ::DCB;

// The system's value of each macro, taken before the macro is removed below.
namespace sys {
#define PLAT_KEEP(type, name) const type name##_ = (name);
PLAT_KEEP(HANDLE, INVALID_HANDLE_VALUE)
PLAT_KEEP(HFILE, HFILE_ERROR)
PLAT_KEEP(DWORD, MAXDWORD)
PLAT_KEEP(DWORD, GENERIC_READ)
PLAT_KEEP(DWORD, GENERIC_WRITE)
PLAT_KEEP(DWORD, OPEN_EXISTING)
PLAT_KEEP(DWORD, FILE_FLAG_NO_BUFFERING)
PLAT_KEEP(BYTE, NOPARITY)
PLAT_KEEP(BYTE, ODDPARITY)
PLAT_KEEP(BYTE, EVENPARITY)
PLAT_KEEP(BYTE, MARKPARITY)
PLAT_KEEP(BYTE, SPACEPARITY)
PLAT_KEEP(BYTE, ONESTOPBIT)
PLAT_KEEP(BYTE, ONE5STOPBITS)
PLAT_KEEP(BYTE, TWOSTOPBITS)
PLAT_KEEP(DWORD, DTR_CONTROL_DISABLE)
PLAT_KEEP(DWORD, DTR_CONTROL_ENABLE)
PLAT_KEEP(DWORD, DTR_CONTROL_HANDSHAKE)
PLAT_KEEP(DWORD, RTS_CONTROL_DISABLE)
PLAT_KEEP(DWORD, RTS_CONTROL_ENABLE)
PLAT_KEEP(DWORD, RTS_CONTROL_HANDSHAKE)
PLAT_KEEP(DWORD, RTS_CONTROL_TOGGLE)
PLAT_KEEP(DWORD, SETXOFF)
PLAT_KEEP(DWORD, SETXON)
PLAT_KEEP(DWORD, SETRTS)
PLAT_KEEP(DWORD, CLRRTS)
PLAT_KEEP(DWORD, SETDTR)
PLAT_KEEP(DWORD, CLRDTR)
PLAT_KEEP(DWORD, RESETDEV)
PLAT_KEEP(DWORD, SETBREAK)
PLAT_KEEP(DWORD, CLRBREAK)
PLAT_KEEP(DWORD, EV_RXCHAR)
PLAT_KEEP(DWORD, EV_BREAK)
PLAT_KEEP(DWORD, PURGE_TXABORT)
PLAT_KEEP(DWORD, PURGE_RXABORT)
PLAT_KEEP(DWORD, PURGE_TXCLEAR)
PLAT_KEEP(DWORD, PURGE_RXCLEAR)
PLAT_KEEP(DWORD, CE_RXOVER)
PLAT_KEEP(DWORD, CE_OVERRUN)
PLAT_KEEP(DWORD, CE_RXPARITY)
PLAT_KEEP(DWORD, CE_FRAME)
PLAT_KEEP(DWORD, CE_BREAK)
PLAT_KEEP(DWORD, CE_TXFULL)
PLAT_KEEP(DWORD, CE_PTO)
PLAT_KEEP(DWORD, CE_IOE)
PLAT_KEEP(DWORD, CE_DNS)
PLAT_KEEP(DWORD, CE_OOP)
PLAT_KEEP(DWORD, CE_MODE)
PLAT_KEEP(DWORD, MS_CTS_ON)
PLAT_KEEP(DWORD, MS_DSR_ON)
PLAT_KEEP(DWORD, MS_RING_ON)
PLAT_KEEP(DWORD, MS_RLSD_ON)
PLAT_KEEP(DWORD, FORMAT_MESSAGE_FROM_SYSTEM)
PLAT_KEEP(DWORD, LANG_SYSTEM_DEFAULT)
PLAT_KEEP(int, OF_READ)
PLAT_KEEP(int, OF_WRITE)
PLAT_KEEP(int, OF_READWRITE)
PLAT_KEEP(int, OF_SHARE_COMPAT)
PLAT_KEEP(int, OF_SHARE_EXCLUSIVE)
PLAT_KEEP(int, OF_SHARE_DENY_WRITE)
PLAT_KEEP(int, OF_SHARE_DENY_READ)
PLAT_KEEP(int, OF_SHARE_DENY_NONE)
PLAT_KEEP(int, FILE_BEGIN)
PLAT_KEEP(int, FILE_CURRENT)
PLAT_KEEP(int, FILE_END)
#undef PLAT_KEEP
}  // namespace sys

}  // namespace plat

#undef INVALID_HANDLE_VALUE
#undef HFILE_ERROR
#undef MAXDWORD
#undef GENERIC_READ
#undef GENERIC_WRITE
#undef OPEN_EXISTING
#undef FILE_FLAG_NO_BUFFERING
#undef NOPARITY
#undef ODDPARITY
#undef EVENPARITY
#undef MARKPARITY
#undef SPACEPARITY
#undef ONESTOPBIT
#undef ONE5STOPBITS
#undef TWOSTOPBITS
#undef DTR_CONTROL_DISABLE
#undef DTR_CONTROL_ENABLE
#undef DTR_CONTROL_HANDSHAKE
#undef RTS_CONTROL_DISABLE
#undef RTS_CONTROL_ENABLE
#undef RTS_CONTROL_HANDSHAKE
#undef RTS_CONTROL_TOGGLE
#undef SETXOFF
#undef SETXON
#undef SETRTS
#undef CLRRTS
#undef SETDTR
#undef CLRDTR
#undef RESETDEV
#undef SETBREAK
#undef CLRBREAK
#undef EV_RXCHAR
#undef EV_BREAK
#undef PURGE_TXABORT
#undef PURGE_RXABORT
#undef PURGE_TXCLEAR
#undef PURGE_RXCLEAR
#undef CE_RXOVER
#undef CE_OVERRUN
#undef CE_RXPARITY
#undef CE_FRAME
#undef CE_BREAK
#undef CE_TXFULL
#undef CE_PTO
#undef CE_IOE
#undef CE_DNS
#undef CE_OOP
#undef CE_MODE
#undef MS_CTS_ON
#undef MS_DSR_ON
#undef MS_RING_ON
#undef MS_RLSD_ON
#undef FORMAT_MESSAGE_FROM_SYSTEM
#undef LANG_SYSTEM_DEFAULT
#undef OF_READ
#undef OF_WRITE
#undef OF_READWRITE
#undef OF_SHARE_COMPAT
#undef OF_SHARE_EXCLUSIVE
#undef OF_SHARE_DENY_WRITE
#undef OF_SHARE_DENY_READ
#undef OF_SHARE_DENY_NONE
#undef FILE_BEGIN
#undef FILE_CURRENT
#undef FILE_END

namespace plat {

// ---- constants -----------------------------------------------------------------------------
#define PLAT_NAME(type, name) const type name = sys::name##_;
PLAT_NAME(HANDLE, INVALID_HANDLE_VALUE)
PLAT_NAME(HFILE, HFILE_ERROR)
PLAT_NAME(DWORD, MAXDWORD)
PLAT_NAME(DWORD, GENERIC_READ)
PLAT_NAME(DWORD, GENERIC_WRITE)
PLAT_NAME(DWORD, OPEN_EXISTING)
PLAT_NAME(DWORD, FILE_FLAG_NO_BUFFERING)
// The system's code for a serial device that is open already (the serial driver refuses a
// second open as access denied).
const DWORD DEVICE_BUSY_ERROR = ERROR_ACCESS_DENIED;
PLAT_NAME(BYTE, NOPARITY)
PLAT_NAME(BYTE, ODDPARITY)
PLAT_NAME(BYTE, EVENPARITY)
PLAT_NAME(BYTE, MARKPARITY)
PLAT_NAME(BYTE, SPACEPARITY)
PLAT_NAME(BYTE, ONESTOPBIT)
PLAT_NAME(BYTE, ONE5STOPBITS)
PLAT_NAME(BYTE, TWOSTOPBITS)
PLAT_NAME(DWORD, DTR_CONTROL_DISABLE)
PLAT_NAME(DWORD, DTR_CONTROL_ENABLE)
PLAT_NAME(DWORD, DTR_CONTROL_HANDSHAKE)
PLAT_NAME(DWORD, RTS_CONTROL_DISABLE)
PLAT_NAME(DWORD, RTS_CONTROL_ENABLE)
PLAT_NAME(DWORD, RTS_CONTROL_HANDSHAKE)
PLAT_NAME(DWORD, RTS_CONTROL_TOGGLE)
PLAT_NAME(DWORD, SETXOFF)
PLAT_NAME(DWORD, SETXON)
PLAT_NAME(DWORD, SETRTS)
PLAT_NAME(DWORD, CLRRTS)
PLAT_NAME(DWORD, SETDTR)
PLAT_NAME(DWORD, CLRDTR)
PLAT_NAME(DWORD, RESETDEV)
PLAT_NAME(DWORD, SETBREAK)
PLAT_NAME(DWORD, CLRBREAK)
PLAT_NAME(DWORD, EV_RXCHAR)
PLAT_NAME(DWORD, EV_BREAK)
PLAT_NAME(DWORD, PURGE_TXABORT)
PLAT_NAME(DWORD, PURGE_RXABORT)
PLAT_NAME(DWORD, PURGE_TXCLEAR)
PLAT_NAME(DWORD, PURGE_RXCLEAR)
PLAT_NAME(DWORD, CE_RXOVER)
PLAT_NAME(DWORD, CE_OVERRUN)
PLAT_NAME(DWORD, CE_RXPARITY)
PLAT_NAME(DWORD, CE_FRAME)
PLAT_NAME(DWORD, CE_BREAK)
PLAT_NAME(DWORD, CE_TXFULL)
PLAT_NAME(DWORD, CE_PTO)
PLAT_NAME(DWORD, CE_IOE)
PLAT_NAME(DWORD, CE_DNS)
PLAT_NAME(DWORD, CE_OOP)
PLAT_NAME(DWORD, CE_MODE)
PLAT_NAME(DWORD, MS_CTS_ON)
PLAT_NAME(DWORD, MS_DSR_ON)
PLAT_NAME(DWORD, MS_RING_ON)
PLAT_NAME(DWORD, MS_RLSD_ON)
PLAT_NAME(DWORD, FORMAT_MESSAGE_FROM_SYSTEM)
PLAT_NAME(DWORD, LANG_SYSTEM_DEFAULT)
PLAT_NAME(int, OF_READ)
PLAT_NAME(int, OF_WRITE)
PLAT_NAME(int, OF_READWRITE)
PLAT_NAME(int, OF_SHARE_COMPAT)
PLAT_NAME(int, OF_SHARE_EXCLUSIVE)
PLAT_NAME(int, OF_SHARE_DENY_WRITE)
PLAT_NAME(int, OF_SHARE_DENY_READ)
PLAT_NAME(int, OF_SHARE_DENY_NONE)
PLAT_NAME(int, FILE_BEGIN)
PLAT_NAME(int, FILE_CURRENT)
PLAT_NAME(int, FILE_END)
#undef PLAT_NAME

// ---- serial device operations --------------------------------------------------------------
using ::ClearCommBreak;
using ::ClearCommError;
using ::CloseHandle;
using ::CreateFileA;
using ::EscapeCommFunction;
using ::GetCommModemStatus;
using ::GetCommState;
using ::GetCommTimeouts;
using ::PurgeComm;
using ::ReadFile;
using ::SetCommBreak;
using ::SetCommMask;
using ::SetCommState;
using ::SetCommTimeouts;
using ::SetupComm;
using ::WriteFile;

// ---- errors --------------------------------------------------------------------------------
using ::FormatMessageA;
using ::GetLastError;
using ::SetLastError;

// ---- files on small integer handles ----------------------------------------------------------
// The file system ignores the case of names: "A.TXT" and "a.txt" are one file.
const bool FILE_NAMES_IGNORE_CASE = true;
using ::_lclose;
using ::_lcreat;
using ::_llseek;
using ::_lopen;
using ::_lread;
// The system takes the bytes as char; the seam takes any buffer, as on the other side.
inline unsigned int _lwrite(HFILE f, const void* buffer, unsigned int count) {
    return ::_lwrite(f, static_cast<const char*>(buffer), count);
}

// Sets the modification time of a file opened by _lopen or _lcreat (whose handle is the
// system's file handle) from seconds since 1970, UTC.
inline BOOL SetFileWriteTime(HFILE f, DWORD unixSeconds) {
    // FILETIME counts 100 ns from 1601; 11644473600 seconds lie between 1601 and 1970.
    ULONGLONG ticks = (static_cast<ULONGLONG>(unixSeconds) + 11644473600ull) * 10000000ull;
    FILETIME written;
    written.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFull);
    written.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(f));
    return ::SetFileTime(handle, nullptr, nullptr, &written);
}

// ---- time and waiting ----------------------------------------------------------------------
using ::GetTickCount;
using ::Sleep;

// Win32 offers no cheap wait across the devices that the libraries have open (they are opened
// for plain, not overlapped, input), so this sleeps one tick and lets the caller look again and
// loop to its own deadline. It never claims that input is waiting.
// The system's serial service keeps its own transmit queue: nothing to gather.
inline void BeginGather() {}
inline void EndGather() {}
// Every character goes through the system's own calls.
inline int TakeHeldByte(HANDLE) { return -1; }
inline BOOL PutGathered(HANDLE, BYTE) { return FALSE; }
// No views of them either.
struct CharacterView {};
inline void ViewCharacters(HANDLE, CharacterView*) {}
inline bool ServesThisThread(const CharacterView&) { return false; }
inline int TakeViewed(CharacterView&) { return -1; }
inline bool PutViewed(CharacterView&, BYTE) { return false; }

inline BOOL WaitForInput(DWORD ms) {
    ::Sleep(ms < 1 ? ms : 1);
    return FALSE;
}
// No interrupt flag on this platform: a wait runs to its own end.
inline BOOL InterruptSeen() { return FALSE; }
// No batch either: the same one-tick sleep.
const int WAIT_LINE_QUIET = 2;
inline int WaitForCharacters(DWORD ms, DWORD count, DWORD* firstMs) {
    (void)count;
    *firstMs = ms < 1 ? ms : 1;
    return WaitForInput(ms);
}

// ---- text ----------------------------------------------------------------------------------
using ::lstrlenA;

// printf-style into dst of size bytes (size >= 1), always terminated; returns the length written.
inline int FormatText(char* dst, size_t size, const char* format, ...)
    __attribute__((format(gnu_printf, 3, 4)));
inline int FormatText(char* dst, size_t size, const char* format, ...) {
    if (dst == nullptr || size == 0) return 0;
    if (format == nullptr) {
        dst[0] = '\0';
        return 0;
    }
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(dst, size, format, args);
    va_end(args);
    dst[size - 1] = '\0';
    if (n < 0) {
        dst[0] = '\0';
        return 0;
    }
    return static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1);
}

// ---- low-level hardware ---------------------------------------------------------------------
// User-mode programs may not read I/O ports on Windows; the refusal is reported as the system
// reports a forbidden operation.
inline int ReadIoPortByte(unsigned address) {
    (void)address;
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return -1;
}

}  // namespace plat
