// The message ring, the echo-line capture that feeds it, and FailTransfer, the one way a
// transfer ends with a failure. Also the two small helpers that the start operations share:
// closing a file left open, and taking the file name without ever cutting it.
#include "message_ring.h"
#include "ovik32.h"
#include "tambel32.h"
#include "transfer.h"

namespace asc {

// The slot for the next message; when the ring is full the oldest message gives up its slot.
char* NextMessageSlot() { return plat::NextMessageSlot(Asc.MessageRing, Asc.MsgFirst, Asc.MsgCount); }

// Lines end at LF, CR is dropped, and a line is broken at ECHO_LINE_MAX characters so that it
// and its zero always fit one slot. A zero byte inside a line cuts the queued text there,
// since the line is written through "%s".
void LineCapture(int ch) {
    ch &= 0xFF;
    if (ch == CR) return;
    if (ch != LF) {
        Asc.LineBuffer[Asc.LineLength++] = static_cast<char>(ch);
        if (Asc.LineLength < ECHO_LINE_MAX) return;
    }
    Asc.LineBuffer[Asc.LineLength] = '\0';
    plat::FormatText(NextMessageSlot(), MSG_SLOT_SIZE, "%s", Asc.LineBuffer);
    Asc.LineLength = 0;
}

// Tells the peer, drops its pending input and records the failure. The file stays open (the
// next start, ascInit or ascAbort closes it), so that what was received so far stays on disk.
int FailTransfer(int code) {
    Asc.ResultCode = code;
    Asc.ErrorState = Asc.State;
    Asc.State = STATE_IDLE;
    for (int i = 0; i < CAN_BURST; i++) SioPutc(Asc.Port, CAN);
    SioRxClear(Asc.Port);
    if (code == ASC_DISK_IO) {
        plat::FormatText(NextMessageSlot(), MSG_SLOT_SIZE, "%s", "ascDriver: Disk I/O error");
    } else if (code == ASC_CANNOT_OPEN) {
        plat::FormatText(NextMessageSlot(), MSG_SLOT_SIZE, "%s", "ascDriver: Cannot open file");
    } else {
        plat::FormatText(Asc.ErrorText, sizeof Asc.ErrorText, "ascDriver: Error=%d (State=%d)",
                         code, Asc.LastState);
        plat::FormatText(NextMessageSlot(), MSG_SLOT_SIZE, "%s", Asc.ErrorText);
    }
    return code;
}

void CloseTransferFile() {
    if (Asc.FileHandle != NO_FILE) {
        plat::_lclose(Asc.FileHandle);
        Asc.FileHandle = NO_FILE;
    }
}

// A name that does not fit FileName with its zero is refused whole: opening a cut name could
// read or overwrite some other file.
void TakeFileName(const char* name) {
    Asc.FileName[0] = '\0';
    Asc.NameRefused = 1;
    if (name == nullptr || plat::lstrlenA(name) >= FILE_NAME_SIZE) return;
    int i = 0;
    do {
        Asc.FileName[i] = name[i];
    } while (name[i++] != '\0');
    Asc.NameRefused = 0;
}

}  // namespace asc
