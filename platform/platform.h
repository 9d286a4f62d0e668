// The operating-system services that the three libraries call, and nothing else.
//
// Every library reaches the system through namespace plat only, so that it is plain where the
// toolkit ends. The declarations live in one header per target, chosen by the build through the
// include path: platform/posix/platform_api.h (our own implementation of the subset we need) or
// platform/win32/platform_api.h (a thin pass-through to the real Win32 API). Nothing outside
// platform/ includes <termios.h>, <unistd.h> or <windows.h>.
//
// Besides the Win32 names, the seam offers services of its own:
//   WaitForInput(ms)  sleeps until a character arrives on any open device or the time is up;
//   WaitForCharacters(ms, count, &first)  the same for the rest of a block: one wake-up
//                     when count characters have come (where the device can tell);
//   Sleep(ms)         sleeps without spinning (virtual time under the test clock);
//   FormatText(...)   printf-style formatting into a bounded buffer (a bounded wsprintfA);
//   ReadIoPortByte()  the processor's byte input from an I/O address, where the system allows it;
//   BeginGather()/EndGather()  gather a step's small writes into one system call (nothing on
//                     Windows); GatherScope below opens one for a block.
//   TakeHeldByte(h)/PutGathered(h, b)  the usual case of one character read or written, cheaper
//                     than the Win32 calls it stands for (on Windows: never, the calls serve).
#pragma once

#include "platform_api.h"

namespace plat {
// Gathers the calling thread's writes while it lives (one driver step).
struct GatherScope {
    GatherScope() { BeginGather(); }
    ~GatherScope() { EndGather(); }
    GatherScope(const GatherScope&) = delete;
    GatherScope& operator=(const GatherScope&) = delete;
};
}  // namespace plat
