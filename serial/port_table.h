// Shared state of the serial library: the port table, the DCB table, the library-wide defaults
// and the last system error, with the port check that every port operation begins with.
//
// Everything here has hidden visibility; only the Sio exports of ovik32.h leave the library.
#pragma once

#include <cstdint>

#include "ovik32.h"
#include "platform.h"

namespace ovik {

// One record per port, indexed by port number.
struct SioPort {
    plat::HANDLE Handle;                // INVALID_HANDLE_VALUE while the port is not open
    uint8_t LineFlags;                  // SIO_LINE_DTR / SIO_LINE_RTS: the caller's last requests
    uint8_t PushBack;                   // character handed back by SioUnGetc; 0 means none
    plat::DCB* Dcb;                     // this port's own entry of DcbTable
    plat::COMMTIMEOUTS SavedTimeouts;   // the device's time-outs at the latest open
    // The view of one-character reads and writes of the handle (platform_api.h), made after a
    // full call has served; the platform stops it serving when the handle closes.
    plat::CharacterView View;
};

extern SioPort Ports[SIO_MAX_PORTS];
extern plat::DCB DcbTable[SIO_MAX_PORTS];

// Line settings given to a port when it is opened; changed through port -1.
extern plat::DWORD DefaultBaud;
extern plat::BYTE DefaultParity;
extern plat::BYTE DefaultStopBits;
extern plat::BYTE DefaultByteSize;

// The system's code of the latest failed call that the library records; a success never
// clears it. One per thread, as the system's own last error is, so that threads driving
// their own ports do not overwrite each other's.
extern thread_local plat::DWORD LastWinError;
// One status block for all ports; every ClearCommError of the library writes into it. One per
// thread, so that a thread reads back the counts of its own query.
extern thread_local plat::COMSTAT LastComStat;

// Sets up the table; returns true. Run once per process, by the first port check.
bool SetUpTable();

// Sets up the port table on its first call; returns 0 or SIO_BAD_PORT_ID. Inline, since every
// character read or written passes here.
inline int CheckPort(int port) {
    // Done even for a bad number, so that the first call of any kind leaves the table usable.
    // A local static is set up exactly once, and a second thread making its first call at the
    // same moment waits until it is done: threads may drive their own ports from the start.
    static const bool tableReady = SetUpTable();
    (void)tableReady;
    if (port < 0 || port >= SIO_MAX_PORTS) return SIO_BAD_PORT_ID;
    return 0;
}

// CheckPort, then SIO_PORT_NOT_OPEN for a port that is not open; 0 when the port may be used.
inline int CheckOpenPort(int port) {
    int rc = CheckPort(port);
    if (rc != 0) return rc;
    if (Ports[port].Handle == plat::INVALID_HANDLE_VALUE) return SIO_PORT_NOT_OPEN;
    return 0;
}
// Takes the code of the system call that has just failed and returns SIO_WIN32_ERROR.
int RecordWinError();

}  // namespace ovik
