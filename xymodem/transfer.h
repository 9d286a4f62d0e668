// The driver's one state record, XyTransfer, and the internal operations shared by its files.
//
// Sections: line characters and limits; state numbers; the record; internal operations by file.
// The record serves the whole process: one port, one transfer at a time. Module fields keep their
// values over transfers; transfer fields (from FileSize on) are cleared by xyStartTx/xyStartRx.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "bresk32.h"
#include "ovik32.h"
#include "platform.h"

namespace xy {

// ---- line characters and limits ------------------------------------------------------------
const int SOH = 0x01;
const int STX = 0x02;
const int EOT = 0x04;
const int ACK = 0x06;
const int NAK = 0x15;
const int CAN = 0x18;
const int CRC_START = 'C';

const int MSG_SLOTS = 10;
const int MSG_SIZE = 80;          // 79 characters and the terminating zero
const int NAME_SIZE = 128;        // FileName: 127 characters and the zero
const int BUFFER_SIZE = 1024;

const plat::DWORD START_WAIT_MS = 60000;   // sender: NAK or 'C'
const plat::DWORD HOLD_BACK_MS = 125;      // sender: check of a file's first block
const plat::DWORD ANSWER_WAIT_MS = 10000;  // sender: ACK/NAK; both sides: CTS waits
const plat::DWORD EOT_REPEAT_MS = 1000;    // sender: silence before the EOT goes again
const plat::DWORD DRAIN_QUIET_MS = 1000;   // receiver: quiet that ends an incomplete block
const plat::DWORD EOT_GUARD_MS = 100;      // receiver: quiet after an EOT before it counts
const int EOT_GUARD_CHARS = 4;             // ... and at least this many character times
const int BLOCK_TRY_LIMIT = 5;             // sender: four transmissions of a block at most
const int EOT_TRY_LIMIT = 10;              // sender: ten EOTs at most
const int RX_NAK_LIMIT = 10;               // receiver: NAKs of one block; start characters
                                           // repeated once a batch has begun
const int DISCARD_LIMIT = 4096;            // sender: characters looked at before a clear
const int CTS_PACING_MASK = 31;            // sender: CTS is asked before bytes 31, 63, ...

// ---- state numbers (seen by the application through selector 3) ------------------------------
enum StateNumber {
    ST_IDLE = 0,
    // sending
    ST_TX_STARTED = 201,
    ST_TX_BEGIN_FILE = 202,
    ST_TX_AWAIT_START = 203,
    ST_TX_FIRST_BLOCK = 204,
    ST_TX_FILL_BLOCK = 205,
    ST_TX_SEND_EOT = 206,
    ST_TX_AWAIT_EOT_ACK = 207,
    ST_TX_PREPARE_BLOCK = 208,
    ST_TX_SEND_HEADER = 209,
    ST_TX_SEND_DATA = 210,
    ST_TX_SEND_CHECK = 211,
    ST_TX_AWAIT_ANSWER = 212,
    ST_TX_AFTER_ACK = 213,
    ST_TX_NEXT_BLOCK = 214,
    // receiving
    ST_RX_BEGIN_FILE = 300,
    ST_RX_SEND_START = 301,
    ST_RX_AWAIT_ANSWER = 302,
    ST_RX_CREATE_FILE = 303,
    ST_RX_FIRST_BLOCK = 304,
    ST_RX_PREPARE_BLOCK = 305,
    ST_RX_GOOD_BLOCK = 306,
    ST_RX_AWAIT_START_BYTE = 307,
    ST_RX_DATA_FIELD = 308,
    ST_RX_NUMBER_BYTE = 309,
    ST_RX_COMPLEMENT = 310,
    ST_RX_CHECK_BYTE = 311,
    ST_RX_CRC_LOW_BYTE = 312,
    ST_RX_COMPARE = 313,
};

// ---- the record --------------------------------------------------------------------------------
struct XyTransfer {
    // Module fields.
    int32_t RxCount;
    int32_t TxCount;
    int32_t DriverCalls;
    int32_t ActivePort;
    int32_t DebugLevel;
    int8_t LastRxChar;
    int8_t LastTxChar;
    uint8_t TimeoutSecs;
    uint8_t PadChar;
    int32_t MsgFirst;
    int32_t MsgCount;
    char MessageRing[MSG_SLOTS][MSG_SIZE];
    // Receiving: the names created in this batch, as the file system compares them. A transfer
    // field that grows with the batch, so it lies outside the cleared fields: each start
    // empties it (ForgetBatchNames).
    std::set<std::string> NamesCreated;

    // Transfer fields: everything from FileSize to the end is cleared at each start.
    int32_t FileSize;
    uint32_t BytesSent;
    int32_t BytesWritten;
    plat::DWORD MarkTime;
    int32_t TryCount;
    int32_t ResultCode;
    int32_t FirstBlockNbr;
    int32_t FileHandle;
    int32_t RxBlockNbr;
    int32_t RxComplement;
    int32_t TryLimit;
    int32_t ErrorCount;
    int32_t OneKflag;
    int32_t BlockNbr;
    int32_t BlockSize;
    int32_t NextState;
    int32_t State;
    int32_t TracedState;
    uint16_t RxCheck;
    uint16_t Check;
    uint8_t BatchFlag;
    uint8_t Done;
    uint8_t EndOfBatch;
    uint8_t CtsPacing;
    uint8_t NCGchar;
    uint8_t HeaderByte;
    char FileName[NAME_SIZE];
    uint8_t Buffer[BUFFER_SIZE];

    // Transfer fields of our own, for the cases the protocol leaves to us.
    uint8_t NameTooLong;   // the caller's name did not fit FileName: the first step refuses it
    uint8_t NameGiven;     // receiving: xyStartRx was given the name of the (first) file
    uint8_t SizeKnown;     // receiving: the header carried a usable length
    int32_t FilesCreated;  // receiving: files created in this batch
    char HeaderName[NAME_SIZE];  // receiving: the last header's name as sent, without directory
    uint8_t NameMadeSafe;  // receiving: its control or formatting characters became '_'
    uint8_t BatchBegun;    // receiving: a header was accepted, so the sender is known to be there
    uint8_t LastTryTimedOut;  // the last retry (NAK, start character, block) followed a time-out
    int32_t StartTries;    // receiving: start characters sent since the last accepted block
    plat::DWORD BlockStartTick;  // receiving: when the current block's start byte came
    plat::DWORD CharTimeMs;      // receiving: time per character of the last good block
    uint8_t TimeKnown;     // receiving: the header carried a usable modification time
    uint32_t FileTime;     // ... in seconds since 1970
};

extern XyTransfer Xy;

// Clears every transfer field (the module fields stay).
void ClearTransferFields();
// What both starts do: close a file left open, clear the transfer fields and take the name
// (none when null); a name that does not fit FileName is marked NameTooLong, never cut.
void BeginNewTransfer(const char* name);

// ---- messages.cpp ------------------------------------------------------------------------------
char* NextMessageSlot();
int FinishTransfer(int port, int code);

// ---- header_names.cpp --------------------------------------------------------------------------
// Takes the name of the next file of a batch from the header in Buffer (its name nameLength
// bytes long) into FileName, made safe. The first file of a batch started with a name keeps
// that name; every other file is named by its header without any directory, in the receiving
// directory (that of the given name, if there was one). False if the name is unusable.
bool NameFromHeader(int nameLength);
// Creates FileName for writing (emptying a file of that name made before this transfer; one of
// this batch is never emptied: the name then takes a suffix). False when it cannot be created.
bool CreateReceivedFile(int port);
void ForgetBatchNames();

// ---- line_io.cpp -------------------------------------------------------------------------------
int GetCharRetry(int port);      // 0..255, SIO_NO_DATA, or a serial code (transfer then ended)
int PutChar(int port, int ch);   // 0, or a serial code (transfer then ended)
void Pause(plat::DWORD ms);
// Waits up to ANSWER_WAIT_MS for CTS. 0 when it is up; otherwise the transfer has been ended
// (XY_TIMED_OUT, or the serial code of a failed query) and that code is returned.
int WaitForCts(int port);
// Reads and drops whatever arrives until the line has been quiet for DRAIN_QUIET_MS.
// 0, or a serial code (transfer then ended).
int DrainLine(int port);
// 1 when nothing arrives for ms, 0 when a character came (it is read and counted), or a serial
// code (transfer then ended).
int QuietFor(int port, plat::DWORD ms);
// Reads out what is waiting (without waiting, at most DISCARD_LIMIT characters, not counted as
// received) and clears the receive queue. 1 when two or more CANs were among them, 0 when not,
// or a serial code (transfer then ended).
int DiscardInput(int port);
// After a CAN, what follows within one read: 1 a second CAN (read), 0 another character (pushed
// back for the next read), SIO_NO_DATA nothing, or a serial code (transfer then ended).
int AfterCan(int port);

// ---- crc.cpp -----------------------------------------------------------------------------------
void BuildCrcTable();
uint16_t CrcUpdate(uint16_t crc, uint8_t byte);

// ---- blocks.cpp --------------------------------------------------------------------------------
// Fills Buffer and BlockSize for the sender's current block. 0, or XY_DISK_READ.
int FillBlock();
void BaseName(char* destination, const char* source);
// The length of a header, from the text after the name's NUL. A length that does not fit 32
// bits (signed) reads as 0 with *fits false: it is unknown, never wrapped.
int32_t ReadHeaderLength(const uint8_t* text, int size, bool* hasDigits, bool* fits = nullptr);
// The modification time that may follow the length (one space, then octal seconds since 1970,
// as YMODEM senders write it). True when there is one that is above 0 and fits 32 bits.
bool ReadHeaderTime(const uint8_t* text, int size, uint32_t* seconds);
// A name that no file may have: one holding a control character (below 0x20, or 0x7F).
bool HasControlCharacter(const char* name);
bool UseLongBlock();   // the size rule of the sender's data blocks
int TextLength(const char* text, int limit);   // length of text, or limit when no NUL before it

// ---- driver_loop.cpp, transmit.cpp, receive.cpp ------------------------------------------------
// A handler returns true to end the xyDriver call, false to go on with the next pass.
// A state that no handler knows ends the transfer with XY_INTERNAL; ends the call.
bool BadState(int port);
bool RunTransmitState(int port);
bool RunReceiveState(int port);

}  // namespace xy
