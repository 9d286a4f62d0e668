// Line settings: speed, character format and flow control of an open port, and, through
// port -1, the defaults that later opens use.
//
// Each change is made in the port's Dcb and the whole block handed to the system again; the
// block keeps the new values even when the system refuses them.
#include "port_table.h"

using namespace ovik;

namespace {

const plat::DWORD BaudTable[10] = {110, 300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// With DTR and RTS under the library's control, a new block may drop them; bring back the
// lines that the caller switched on.
void SwitchLinesOnAgain(const SioPort& p) {
    if (p.LineFlags & SIO_LINE_DTR) plat::EscapeCommFunction(p.Handle, plat::SETDTR);
    if (p.LineFlags & SIO_LINE_RTS) plat::EscapeCommFunction(p.Handle, plat::SETRTS);
}

}  // namespace

int SioBaud(int port, int value) {
    if (port == -1) {
        // The defaults take a rate, never a code.
        DefaultBaud = static_cast<plat::DWORD>(value);
        return 0;
    }
    int rc = CheckOpenPort(port);
    if (rc != 0) return rc;
    SioPort& p = Ports[port];
    plat::DWORD code = static_cast<plat::DWORD>(value);
    p.Dcb->BaudRate = code > 9 ? code : BaudTable[code];
    return plat::SetCommState(p.Handle, p.Dcb);
}

int SioParms(int port, int parity, int stopBits, int wordLength) {
    if (port == -1) {
        DefaultParity = static_cast<plat::BYTE>(parity);
        DefaultStopBits = static_cast<plat::BYTE>(stopBits);
        DefaultByteSize = static_cast<plat::BYTE>(wordLength);
        return 0;
    }
    int rc = CheckOpenPort(port);
    if (rc != 0) return rc;
    SioPort& p = Ports[port];
    p.Dcb->Parity = static_cast<plat::BYTE>(parity);
    p.Dcb->StopBits = static_cast<plat::BYTE>(stopBits);
    p.Dcb->ByteSize = static_cast<plat::BYTE>(wordLength);
    if (plat::SetCommState(p.Handle, p.Dcb)) SwitchLinesOnAgain(p);
    return 0;
}

int SioFlow(int port, int letter) {
    int rc = CheckOpenPort(port);
    if (rc != 0) return rc;
    SioPort& p = Ports[port];
    plat::DCB* dcb = p.Dcb;
    switch (letter & 0xFF) {
    case 'H':
        dcb->fOutxCtsFlow = 1;
        dcb->fRtsControl = plat::RTS_CONTROL_HANDSHAKE;
        dcb->fOutX = 0;
        dcb->fInX = 0;
        break;
    case 'S':
        dcb->fOutxCtsFlow = 0;
        dcb->fRtsControl = plat::RTS_CONTROL_DISABLE;
        dcb->fOutX = 1;
        dcb->fInX = 1;
        break;
    case 'N':
        dcb->fOutxCtsFlow = 0;
        dcb->fRtsControl = plat::RTS_CONTROL_DISABLE;
        dcb->fOutX = 0;
        dcb->fInX = 0;
        break;
    default:
        // An unknown letter changes nothing but still hands the block over.
        break;
    }
    if (plat::SetCommState(p.Handle, dcb)) SwitchLinesOnAgain(p);
    return 0;
}
