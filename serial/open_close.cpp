// SioReset and SioDone: opening a port into the library's standard state, and giving it back.
//
// SioReset keeps the handle from the moment the device opens, so that a port whose set-up fails
// half-way still counts as open and SioDone can close it; it refuses a port that is open.
#include "port_table.h"

using namespace ovik;

namespace {

// Handed to every port at open: reads complete at once, writes have no time limit.
const plat::COMMTIMEOUTS PortTimeouts = {plat::MAXDWORD, 0, 0, 0, 0};

// XonLim and XoffLim from the receive queue size.
plat::WORD FlowLimit(int rxQueueSize) {
    if (rxQueueSize > 512) return 128;
    return static_cast<plat::WORD>(rxQueueSize / 4);
}

// The library's standard line: the defaults, no flow control, DTR and RTS left to SioDTR and
// SioRTS. Fields not named here keep what the device reported.
void SetStandardLine(plat::DCB* dcb, int rxQueueSize) {
    dcb->BaudRate = DefaultBaud;
    dcb->ByteSize = DefaultByteSize;
    dcb->Parity = DefaultParity;
    dcb->StopBits = DefaultStopBits;
    dcb->fBinary = 1;
    dcb->fOutxCtsFlow = 0;
    dcb->fOutxDsrFlow = 0;
    dcb->fDtrControl = plat::DTR_CONTROL_DISABLE;
    dcb->fDsrSensitivity = 0;
    dcb->fTXContinueOnXoff = 1;
    dcb->fOutX = 0;
    dcb->fInX = 0;
    dcb->fNull = 0;
    dcb->fRtsControl = plat::RTS_CONTROL_DISABLE;
    dcb->fAbortOnError = 0;
    dcb->XonChar = 0x11;
    dcb->XoffChar = 0x13;
    dcb->XonLim = FlowLimit(rxQueueSize);
    dcb->XoffLim = dcb->XonLim;
}

}  // namespace

int SioReset(int port, int rxQueueSize, int txQueueSize) {
    int rc = CheckPort(port);
    if (rc != 0) return rc;
    SioPort& p = Ports[port];
    // An open port is refused as the system refuses a second open of its device, before
    // anything is opened: the device map may now name another device, whose open would
    // otherwise take the place of the handle that SioDone must close.
    if (p.Handle != plat::INVALID_HANDLE_VALUE) {
        LastWinError = plat::DEVICE_BUSY_ERROR;
        return SIO_WIN32_ERROR;
    }

    // "\\.\COM16" is the longest name. The buffer is the caller's own, so that threads
    // opening ports at once do not share it.
    char deviceName[16];
    plat::FormatText(deviceName, sizeof deviceName, "\\\\.\\COM%d", port + 1);
    plat::HANDLE h = plat::CreateFileA(deviceName, plat::GENERIC_READ | plat::GENERIC_WRITE, 0,
                                       nullptr, plat::OPEN_EXISTING,
                                       plat::FILE_FLAG_NO_BUFFERING, nullptr);
    if (h == plat::INVALID_HANDLE_VALUE) return RecordWinError();
    p.Handle = h;

    if (!plat::GetCommTimeouts(h, &p.SavedTimeouts)) return RecordWinError();
    p.Dcb->DCBlength = sizeof(plat::DCB);
    if (!plat::GetCommState(h, p.Dcb)) return RecordWinError();
    SetStandardLine(p.Dcb, rxQueueSize);
    if (!plat::SetCommState(h, p.Dcb)) return RecordWinError();
    plat::SetupComm(h, static_cast<plat::DWORD>(rxQueueSize),
                    static_cast<plat::DWORD>(txQueueSize));
    if (!plat::EscapeCommFunction(h, plat::RESETDEV)) return RecordWinError();
    // Clears whatever error condition the device was left in; the flags are not wanted here.
    plat::DWORD errors = 0;
    plat::ClearCommError(h, &errors, &LastComStat);
    if (!plat::SetCommMask(h, plat::EV_RXCHAR | plat::EV_BREAK)) return RecordWinError();
    plat::COMMTIMEOUTS timeouts = PortTimeouts;
    if (!plat::SetCommTimeouts(h, &timeouts)) return RecordWinError();

    p.Handle = h;
    return 0;
}

int SioDone(int port) {
    int rc = CheckOpenPort(port);
    if (rc != 0) return rc;
    SioPort& p = Ports[port];
    plat::HANDLE h = p.Handle;
    plat::SetCommTimeouts(h, &p.SavedTimeouts);
    // The port counts as closed whatever the system answers.
    p.Handle = plat::INVALID_HANDLE_VALUE;
    return plat::CloseHandle(h);
}
