// Diagnostics and low-level access: the system's code and text of the latest failure, the
// version, the millisecond clock, the debug entry and a direct read of a UART register.
#include "port_table.h"

using namespace ovik;

namespace {

const int LibraryVersion = 0x23;  // 2.3, one hexadecimal digit each

// I/O base address of the UART of COM1..COM4; the other ports have none.
const plat::WORD UartBase[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

}  // namespace

int SioWinError(char* buffer, int size) {
    if (buffer != nullptr && size >= 1) {
        // Formatted apart first, so that a text longer than the caller's buffer is cut rather
        // than refused, and the buffer is always terminated.
        char text[512];
        text[0] = '\0';
        plat::DWORD n = plat::FormatMessageA(plat::FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                                             LastWinError, plat::LANG_SYSTEM_DEFAULT, text,
                                             sizeof text, nullptr);
        if (n >= sizeof text) n = sizeof text - 1;
        text[n] = '\0';
        int i = 0;
        for (; i < size - 1 && text[i] != '\0'; ++i) buffer[i] = text[i];
        buffer[i] = '\0';
    }
    return static_cast<int>(LastWinError);
}

int SioInfo(int letter) {
    switch (letter & 0xFF) {
    case 'V':
    case '3':
        return LibraryVersion;
    case 'I':
        return 1;
    default:
        return -1;
    }
}

int SioTimer(void) { return static_cast<int>(plat::GetTickCount()); }

int SioDebug(int value) {
    (void)value;
    return 0;
}

int SioRead(int port, int offset) {
    int rc = CheckOpenPort(port);
    if (rc != 0) return rc;
    if (port > 3) return SIO_BAD_PORT_ID;
    // Straight to the hardware, around the serial driver; where the system forbids port
    // input, its refusal is reported like any failed system call.
    int value = plat::ReadIoPortByte(UartBase[port] + static_cast<unsigned>(offset));
    if (value < 0) return RecordWinError();
    return value & 0xFF;
}
