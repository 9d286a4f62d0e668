// The port table, the DCB table, the library-wide values and the port check.
//
// The table is set up by the first port check, not when the library is loaded, so loading and
// unloading the library do no work.
#include "port_table.h"

namespace ovik {

SioPort Ports[SIO_MAX_PORTS];
plat::DCB DcbTable[SIO_MAX_PORTS];

plat::DWORD DefaultBaud = 19200;
plat::BYTE DefaultParity = plat::NOPARITY;
plat::BYTE DefaultStopBits = plat::ONESTOPBIT;
plat::BYTE DefaultByteSize = 8;

thread_local plat::DWORD LastWinError = 0;
thread_local plat::COMSTAT LastComStat = {};

bool SetUpTable() {
    for (int i = 0; i < SIO_MAX_PORTS; ++i) {
        Ports[i].Handle = plat::INVALID_HANDLE_VALUE;
        Ports[i].LineFlags = 0;
        Ports[i].PushBack = 0;
        Ports[i].Dcb = &DcbTable[i];
    }
    return true;
}

int RecordWinError() {
    LastWinError = plat::GetLastError();
    return SIO_WIN32_ERROR;
}

}  // namespace ovik
