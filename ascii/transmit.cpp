// The transmit states 200 to 206: open the file, read it in blocks of 512, send each block in
// paced bursts of BurstSize characters, held back while the peer's XOFF is in force, then send
// the end character and report.
#include "ovik32.h"
#include "tambel32.h"
#include "transfer.h"

namespace asc {

int TxOpenFile() {
    Asc.ByteCount = 0;
    if (Asc.NameRefused) return StepFailed(ASC_CANNOT_OPEN);
    plat::HFILE f = plat::_lopen(Asc.FileName, plat::OF_READ | plat::OF_SHARE_DENY_WRITE);
    if (f < 0) return StepFailed(ASC_CANNOT_OPEN);
    Asc.FileHandle = f;
    SioRxClear(Asc.Port);
    Asc.State = STATE_TX_READ;
    return 0;
}

int TxReadBlock() {
    int n = static_cast<int>(plat::_lread(Asc.FileHandle, Asc.Buffer, BLOCK_SIZE));
    if (n < 0) return StepFailed(ASC_DISK_IO);
    if (n == 0) {
        if (Asc.EchoFlag) LineCapture(LF);  // the last, unterminated echo line
        Asc.State = STATE_TX_END;
        return 0;
    }
    Asc.BufferCount = n;
    Asc.BufferIndex = 0;
    Asc.State = Asc.XonXoffFlag ? STATE_TX_FLOW : STATE_TX_BURST;
    return 0;
}

// While the peer's XOFF is in force, one character a step is read: XON releases the bursts,
// CAN ends the transfer (no message, result 0), anything else is dropped.
int TxCheckFlow() {
    if (Asc.FlowState != XOFF) {
        Asc.State = STATE_TX_BURST;
        return 0;
    }
    int c = SioGetc(Asc.Port);
    if (c == SIO_NO_DATA) return 0;
    if (c < 0) return StepFailed(c);
    if ((c & 0xFF) == XON) {
        Asc.FlowState = XON;
        Asc.State = STATE_TX_BURST;
    } else if ((c & 0xFF) == CAN) {
        Asc.State = STATE_IDLE;
    }
    return 0;
}

int TxSendBurst() {
    int left = Asc.BufferCount - Asc.BufferIndex;
    int burst = left < Asc.BurstSize ? left : Asc.BurstSize;
    for (int i = 0; i < burst; i++) {
        int ch = Asc.Buffer[Asc.BufferIndex++];
        int rc = SioPutc(Asc.Port, ch);
        if (rc < 0) return StepFailed(rc);
        if (Asc.EchoFlag) LineCapture(ch);
        Asc.ByteCount++;
    }
    int next = STATE_TX_READ;  // the burst emptied Buffer: the next block follows, no pause
    if (Asc.BufferIndex != Asc.BufferCount) {
        Asc.NextSendTime = plat::GetTickCount() + static_cast<uint32_t>(Asc.BurstDelay);
        next = STATE_TX_PAUSE;
    }
    if (Asc.XonXoffFlag) {
        // One flow character per burst; a CAN here is dropped. A failing read is reported as
        // a failure of this step, 204, hence the state moves on only after it.
        int c = SioGetc(Asc.Port);
        if (c < 0 && c != SIO_NO_DATA) return StepFailed(c);
        if (c == XON && Asc.FlowState == XOFF) Asc.FlowState = XON;
        if (c == XOFF && Asc.FlowState == XON) Asc.FlowState = XOFF;
    }
    Asc.State = next;
    return 0;
}

// Signed difference so that the pause ends correctly across the wrap of the tick counter.
int TxPause() {
    if (static_cast<int32_t>(plat::GetTickCount() - Asc.NextSendTime) >= 0) {
        Asc.State = Asc.XonXoffFlag ? STATE_TX_FLOW : STATE_TX_BURST;
    }
    return 0;
}

int TxFinish() {
    if (Asc.EndChar != 0) SioPutc(Asc.Port, Asc.EndChar);
    CloseTransferFile();
    plat::FormatText(NextMessageSlot(), MSG_SLOT_SIZE, "*** %d bytes transmitted", Asc.ByteCount);
    Asc.State = STATE_IDLE;
    return 0;
}

}  // namespace asc
