// The record itself and the exports that work on it directly: acquire, release, trace level,
// parameters, file name, messages and abort.
#include <cstring>

#include "message_ring.h"
#include "transfer.h"

namespace xy {

XyTransfer Xy = [] {
    XyTransfer t{};
    t.ActivePort = -1;
    t.TimeoutSecs = 4;
    t.PadChar = 0x1A;
    t.BlockTries = BLOCK_TRIES;
    t.NakLimit = RX_NAK_LIMIT;
    return t;
}();

void ClearTransferFields() {
    uint8_t* first = reinterpret_cast<uint8_t*>(&Xy.FileSize);
    uint8_t* end = reinterpret_cast<uint8_t*>(&Xy) + sizeof(Xy);
    std::memset(first, 0, static_cast<size_t>(end - first));
}

void BeginNewTransfer(const char* name) {
    // A transfer still running is dropped here without a word to the other side.
    CloseTransferFile();
    ClearTransferFields();
    ForgetBatchNames();
    if (name == nullptr)
        return;
    int length = TextLength(name, NAME_SIZE);
    if (length < NAME_SIZE)
        std::memcpy(Xy.FileName, name, static_cast<size_t>(length) + 1);
    else
        Xy.NameTooLong = 1;  // never cut to another name: the first step refuses it
}

namespace {

// Ends the transfer from outside (abort, release): XY_ABORTED, its file closed, nothing said to
// the other side.
void DropTransfer() {
    Xy.ResultCode = XY_ABORTED;
    Xy.Done = 1;
    Xy.State = ST_IDLE;
    CloseTransferFile();
}

// Copies at most size characters of text, stopping after its zero; returns the characters
// before the zero, or size when the text did not fit (no terminator then).
int CopyOut(char* buffer, int size, const char* text) {
    if (buffer == nullptr || size <= 0)
        return 0;
    for (int i = 0; i < size; ++i) {
        buffer[i] = text[i];
        if (text[i] == '\0')
            return i;
    }
    return size;
}

}  // namespace
}  // namespace xy

using namespace xy;

extern "C" {

TOOLKIT_EXPORT int TOOLKIT_CALL xyAcquire(int port) {
    if (Xy.ActivePort >= 0)
        return XY_ALREADY_ACTIVE;
    Xy.ActivePort = port;
    BuildCrcTable();
    return 0;
}

TOOLKIT_EXPORT int TOOLKIT_CALL xyRelease(int /*port*/) {
    if (Xy.ActivePort < 0)
        return XY_NOT_ACTIVE;
    // A transfer still running ends here, as an abort does, with its file closed: nothing could
    // drive it on once the port is released. Its messages stay queued.
    if (Xy.State != ST_IDLE)
        DropTransfer();
    Xy.ActivePort = -1;
    return 0;
}

TOOLKIT_EXPORT int TOOLKIT_CALL xyDebug(int level) {
    Xy.DebugLevel = level & 3;
    return Xy.DebugLevel;
}

TOOLKIT_EXPORT int TOOLKIT_CALL xyGetParameter(int port, int selector) {
    // Counters and last characters answer for any port.
    switch (selector) {
    case 6: return 0;
    case XY_GET_LAST_RX_CHAR: return Xy.LastRxChar;
    case XY_GET_LAST_TX_CHAR: return Xy.LastTxChar;
    case XY_GET_RX_COUNT: return Xy.RxCount;
    case XY_GET_TX_COUNT: return Xy.TxCount;
    case XY_GET_DRIVER_CALLS: return Xy.DriverCalls;
    case XY_GET_CONSTANT: return 560;
    default: break;
    }
    if (port != Xy.ActivePort)
        return XY_NOT_ACTIVE;
    switch (selector) {
    case XY_GET_RESULT: return Xy.ResultCode;
    case 1: return 0;
    case XY_GET_BLOCK_NBR: return Xy.BlockNbr;
    case XY_GET_STATE: return Xy.State;
    case XY_GET_FILE_SIZE: return Xy.FileSize;
    case XY_GET_ERROR_COUNT: return Xy.ErrorCount;
    default: return -1;
    }
}

TOOLKIT_EXPORT int TOOLKIT_CALL xySetParameter(int /*port*/, int selector, int value) {
    switch (selector) {
    case XY_SET_TIMEOUT_SECS:
        if (value < 1 || value > 10)
            return SIO_RANGE;
        Xy.TimeoutSecs = static_cast<uint8_t>(value);
        return value;
    case XY_SET_PAD_CHAR:
        Xy.PadChar = static_cast<uint8_t>(value & 0xFF);
        return static_cast<int8_t>(Xy.PadChar);
    case XY_SET_BLOCK_TRIES:
        if (value < 1 || value > MAX_BLOCK_TRIES)
            return SIO_RANGE;
        Xy.BlockTries = value;
        return value;
    case XY_SET_NAK_LIMIT:
        if (value < 1 || value > MAX_BLOCK_TRIES)
            return SIO_RANGE;
        Xy.NakLimit = value;
        return value;
    case XY_SET_LINE_RATE:
        if (value < 0)
            return SIO_RANGE;
        Xy.LineRate = value;
        return value;
    default:
        return -1;
    }
}

TOOLKIT_EXPORT int TOOLKIT_CALL xyGetFileName(char* buffer, int size) {
    return CopyOut(buffer, size, Xy.FileName);
}

TOOLKIT_EXPORT int TOOLKIT_CALL xyGetHeaderName(char* buffer, int size) {
    return CopyOut(buffer, size, Xy.HeaderName);
}

TOOLKIT_EXPORT int TOOLKIT_CALL xyGetMessage(char* buffer, int size) {
    const char* text = plat::TakeOldestMessage(Xy.MessageRing, Xy.MsgFirst, Xy.MsgCount);
    if (text == nullptr)
        return 0;
    CopyOut(buffer, size, text);
    return 1;
}

TOOLKIT_EXPORT int TOOLKIT_CALL xyAbort(int port) {
    Xy.MsgFirst = 0;
    Xy.MsgCount = 0;
    DropTransfer();
    SioRxClear(port);
    return 0;
}

}  // extern "C"
