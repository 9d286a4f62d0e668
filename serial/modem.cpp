// Modem control and status: DTR, RTS and break out; CTS, DSR, RI and DCD in; the line-error
// flags that the system has gathered.
//
// LineFlags remember what the caller asked for, whether or not the system carried it out;
// 'R' reports that memory, never the line itself.
#include "port_table.h"

using namespace ovik;

namespace {

// Shared by SioDTR and SioRTS: 'S' and 'C' record the request, then ask the system.
int SwitchLine(int port, int letter, uint8_t bit, plat::DWORD setCode, plat::DWORD clearCode) {
    int rc = CheckOpenPort(port);
    if (rc != 0) return rc;
    SioPort& p = Ports[port];
    switch (letter & 0xFF) {
    case 'S':
        p.LineFlags = static_cast<uint8_t>(p.LineFlags | bit);
        return plat::EscapeCommFunction(p.Handle, setCode);
    case 'C':
        p.LineFlags = static_cast<uint8_t>(p.LineFlags & ~bit);
        return plat::EscapeCommFunction(p.Handle, clearCode);
    case 'R':
        return p.LineFlags & bit;
    default:
        return SIO_RANGE;
    }
}

// A refused query reads as all lines off: a caller must never see a line that is not there.
int ModemLine(int port, plat::DWORD bit) {
    int rc = CheckOpenPort(port);
    if (rc != 0) return rc;
    plat::DWORD status = 0;
    if (!plat::GetCommModemStatus(Ports[port].Handle, &status)) status = 0;
    return static_cast<int>(status & bit);
}

}  // namespace

int SioDTR(int port, int letter) {
    return SwitchLine(port, letter, SIO_LINE_DTR, plat::SETDTR, plat::CLRDTR);
}

int SioRTS(int port, int letter) {
    return SwitchLine(port, letter, SIO_LINE_RTS, plat::SETRTS, plat::CLRRTS);
}

int SioBrkSig(int port, int letter) {
    int rc = CheckOpenPort(port);
    if (rc != 0) return rc;
    switch (letter & 0xFF) {
    case 'A':
        return plat::SetCommBreak(Ports[port].Handle);
    case 'C':
        return plat::ClearCommBreak(Ports[port].Handle);
    case 'D':
        return 0;
    default:
        return SIO_RANGE;
    }
}

int SioCTS(int port) { return ModemLine(port, plat::MS_CTS_ON); }
int SioDSR(int port) { return ModemLine(port, plat::MS_DSR_ON); }
int SioRI(int port) { return ModemLine(port, plat::MS_RING_ON); }
int SioDCD(int port) { return ModemLine(port, plat::MS_RLSD_ON); }

int SioStatus(int port, int mask) {
    int rc = CheckOpenPort(port);
    if (rc != 0) return rc;
    plat::DWORD errors = 0;
    // The query hands over the flags and clears them; a refused one reports none.
    if (!plat::ClearCommError(Ports[port].Handle, &errors, &LastComStat)) errors = 0;
    return static_cast<int>(errors & static_cast<plat::DWORD>(mask));
}
