// The exported set-up and query operations of TAMBEL32 (all but ascDriver), and the record
// they share with the steps.
#include "ovik32.h"
#include "tambel32.h"
#include "message_ring.h"
#include "transfer.h"

namespace asc {

static constexpr AscTransfer LoadState() {
    AscTransfer t{};
    t.FileHandle = NO_FILE;
    return t;
}

AscTransfer Asc = LoadState();

// Arguments are not checked, so absurd values wrap in unsigned arithmetic instead of
// overflowing a signed one.
static int32_t WrapInt(uint32_t v) { return static_cast<int32_t>(v); }

// Copies a zero-terminated text into the caller's buffer, never more than length bytes: the
// text's length when it fitted with its zero, else length (and no zero).
static int CopyOut(const char* text, char* buffer, int length) {
    if (buffer == nullptr || length <= 0) return 0;
    for (int i = 0; i < length; i++) {
        buffer[i] = text[i];
        if (text[i] == '\0') return i;
    }
    return length;
}

}  // namespace asc

using namespace asc;

extern "C" {

// Set-up checks nothing: a bad port or file shows in the next ascDriver step.
TOOLKIT_EXPORT void TOOLKIT_CALL ascInit(int Port, int RxQueSize, int XonXoffFlag) {
    Asc.Initialized = 1;
    Asc.Port = Port;
    Asc.BurstSize = 32;
    Asc.LowMark = Asc.BurstSize + 32;
    Asc.HighMark = WrapInt(static_cast<uint32_t>(RxQueSize) - Asc.LowMark);
    Asc.State = STATE_IDLE;
    CloseTransferFile();  // a file left open by a failed or cancelled transfer
    Asc.FileName[0] = '\0';
    Asc.NameRefused = 0;
    Asc.ResultCode = 0;
    Asc.QuietTimeout = 10000;
    Asc.XonXoffFlag = XonXoffFlag;
}

TOOLKIT_EXPORT void TOOLKIT_CALL ascStartTx(const char* FileName, int CharPace, int EndChar,
                                            int EchoFlag) {
    CloseTransferFile();
    Asc.ResultCode = 0;
    Asc.ErrorState = 0;
    TakeFileName(FileName);
    Asc.State = STATE_TX_OPEN;
    Asc.CharPace = CharPace;
    Asc.EndChar = static_cast<uint8_t>(EndChar);
    Asc.EchoFlag = EchoFlag;
    Asc.FlowState = XON;
    Asc.ByteCount = 0;
    Asc.BurstDelay = WrapInt(static_cast<uint32_t>(CharPace) * Asc.BurstSize);
}

TOOLKIT_EXPORT void TOOLKIT_CALL ascStartRx(const char* FileName, int EndChar, int FirstWait,
                                            int QuietWait, int EchoFlag) {
    CloseTransferFile();
    Asc.ResultCode = 0;
    Asc.ErrorState = 0;
    TakeFileName(FileName);
    Asc.State = STATE_RX_CLEAR;
    Asc.EndChar = static_cast<uint8_t>(EndChar);
    Asc.EchoFlag = EchoFlag;
    Asc.FlowState = XON;
    Asc.ByteCount = 0;
    Asc.FirstTimeout = static_cast<uint32_t>(FirstWait) * 1000u;
    Asc.QuietTimeout = static_cast<uint32_t>(QuietWait) * 1000u;
}

// Works in every state, also with no transfer running. Sends no XON and leaves the echo line
// and the other messages alone.
TOOLKIT_EXPORT int TOOLKIT_CALL ascAbort(void) {
    CloseTransferFile();
    plat::FormatText(NextMessageSlot(), MSG_SLOT_SIZE, "%s", "Aborting...");
    Asc.ResultCode = 0;
    Asc.ErrorState = 0;
    Asc.State = STATE_IDLE;
    for (int i = 0; i < CAN_BURST; i++) {
        if (SioPutc(Asc.Port, CAN) == SIO_BAD_PORT_ID) break;  // no such port: stop early
    }
    SioRxClear(Asc.Port);
    return 0;
}

TOOLKIT_EXPORT int TOOLKIT_CALL ascGetParameter(int selector) {
    switch (selector) {
        case ASC_GET_STATE: return Asc.State;
        case ASC_GET_ERROR_STATE: return Asc.ErrorState;
        case ASC_GET_RESULT: return Asc.ResultCode;
        default: return -1;
    }
}

TOOLKIT_EXPORT int TOOLKIT_CALL ascGetFileName(char* buffer, int length) {
    return CopyOut(Asc.FileName, buffer, length);
}

// The message is taken even when the buffer cannot hold it whole.
TOOLKIT_EXPORT int TOOLKIT_CALL ascGetMessage(char* buffer, int length) {
    const char* text = plat::TakeOldestMessage(Asc.MessageRing, Asc.MsgFirst, Asc.MsgCount);
    if (text == nullptr) return 0;
    CopyOut(text, buffer, length);
    return 1;
}

}  // extern "C"
