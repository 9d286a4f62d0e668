// The one transfer record of TAMBEL32 and the routines that its files share.
//
// Sections: state numbers and control characters; the AscTransfer record; messages and failure
// (messages.cpp); the steps of each direction (transmit.cpp, receive.cpp).
#pragma once

#include <cstdint>

#include "platform.h"

namespace asc {

// ---- state numbers (the application sees them; keep the numbers) ---------------------------
const int STATE_IDLE = 100;
const int STATE_TX_OPEN = 200;
const int STATE_TX_READ = 202;
const int STATE_TX_FLOW = 203;
const int STATE_TX_BURST = 204;
const int STATE_TX_PAUSE = 205;
const int STATE_TX_END = 206;
const int STATE_RX_CLEAR = 300;
const int STATE_RX_CREATE = 301;
const int STATE_RX_FIRST = 302;
const int STATE_RX_TAKE = 303;
const int STATE_RX_WRITE = 304;
const int STATE_RX_END = 305;

const int XON = 0x11;
const int XOFF = 0x13;
const int CAN = 0x18;
const int LF = 0x0A;
const int CR = 0x0D;

const int BLOCK_SIZE = 512;     // one file read or write, and the most taken per receive step
const int MSG_SLOTS = 5;
const int MSG_SLOT_SIZE = 80;
const int ECHO_LINE_MAX = MSG_SLOT_SIZE - 1;  // an echo line and its zero fit one slot
const int FILE_NAME_SIZE = 64;
const int CAN_BURST = 6;        // CANs sent when a transfer fails or is aborted
const int NO_FILE = -1;

// ---- the record ------------------------------------------------------------------------------
struct AscTransfer {
    int32_t Initialized;
    int32_t LineLength;
    int32_t MsgFirst;
    int32_t MsgCount;
    char ErrorText[256];
    int32_t ByteCount;
    uint32_t MarkTime;
    uint32_t NextSendTime;
    uint32_t QuietTimeout;
    uint32_t FirstTimeout;
    int32_t BufferCount;
    int32_t BufferIndex;
    int32_t ResultCode;
    int32_t ErrorState;
    plat::HFILE FileHandle;
    int32_t Port;
    int32_t State;
    int32_t LastState;
    int32_t CharPace;
    int32_t EchoFlag;
    int32_t FlowState;
    int32_t LowMark;
    int32_t HighMark;
    int32_t BurstSize;
    int32_t BurstDelay;
    int32_t XonXoffFlag;
    uint8_t EndChar;
    char FileName[FILE_NAME_SIZE];
    uint8_t Buffer[BLOCK_SIZE + 1];
    char LineBuffer[81];
    char MessageRing[MSG_SLOTS][MSG_SLOT_SIZE];
    // Set by a start operation whose name does not fit FileName (or is missing): the first
    // step fails with ASC_CANNOT_OPEN rather than open a cut name.
    int32_t NameRefused;
    // A character that the first wait's look at a silent port read (see RxAwaitFirst); taken
    // before the port's by the next 303 step.
    int32_t HaveFirstChar;
    uint8_t FirstChar;
};

extern AscTransfer Asc;

// ---- messages and failure (messages.cpp) ---------------------------------------------------
char* NextMessageSlot();
void LineCapture(int ch);
int FailTransfer(int code);
// Closes the transfer's file if one is open; FileHandle becomes NO_FILE.
void CloseTransferFile();
// Copies a start operation's name into FileName, or marks it refused when it does not fit.
void TakeFileName(const char* name);

// A step that fails ends the transfer and makes ascDriver return 1 at once.
inline int StepFailed(int code) {
    FailTransfer(code);
    return 1;
}

// ---- steps, one per state; each returns what ascDriver returns (0 go on, 1 stop) -----------
int TxOpenFile();      // 200
int TxReadBlock();     // 202
int TxCheckFlow();     // 203
int TxSendBurst();     // 204
int TxPause();         // 205
int TxFinish();        // 206
int RxClearInput();    // 300
int RxCreateFile();    // 301
int RxAwaitFirst();    // 302
int RxTakeWaiting();   // 303
int RxWriteBuffer();   // 304
int RxFinish();        // 305

}  // namespace asc
