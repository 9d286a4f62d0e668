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
// Received data kept for one write to the file (file_writes.cpp): eight 1024-byte blocks.
const int HELD_SIZE = 8192;

const plat::DWORD START_WAIT_MS = 60000;   // sender: NAK or 'C'
const plat::DWORD HOLD_BACK_MS = 125;      // sender: check of a file's first block
const plat::DWORD ANSWER_WAIT_MS = 10000;  // sender: ACK/NAK; both sides: CTS waits
const plat::DWORD EOT_REPEAT_MS = 1000;    // sender: silence before the EOT goes again
const plat::DWORD EOT_GUARD_MS = 100;      // receiver: quiet after an EOT before it counts
const int EOT_GUARD_CHARS = 4;             // ... and at least this many character times
const int BLOCK_TRIES = 4;                 // sender: transmissions of a block (default)
const int MAX_BLOCK_TRIES = 100;           // ... and the most that may be set
const int EOT_TRY_LIMIT = 10;              // sender: ten EOTs at most
const int RX_NAK_LIMIT = 10;               // receiver: NAKs of one block; start characters
                                           // repeated once a batch has begun (default)
const int CLEAN_RUN_BLOCKS = 32;           // sender: 128-byte blocks ACKed in a row before
                                           // 1024-byte blocks are tried again
const int DISCARD_LIMIT = 4096;            // sender: characters looked at before a clear
const plat::DWORD NOISE_PAUSE_MS = 55;     // sender: rest after noise in place of a start
const plat::DWORD BLOCK_LINE_WAIT_MS = 2200;   // sender: most of a block's time on the line
                                               // waited before its answer's tries begin
const plat::DWORD HELD_ANSWER_WAIT_MS = 1000;  // sender: an answer that came too soon is
                                               // taken when no other follows within this
                                               // (and the block's time on the line)
const int CTS_PACING_MASK = 31;            // sender: CTS is asked before bytes 31, 63, ...

// How long the line must stay quiet before a block is taken to be over. Derived per block
// from the character time and from the longest pause seen inside good blocks (what the path
// between the two ends adds: a network, a pipe, a busy machine); these are the bounds.
const plat::DWORD QUIET_FLOOR_MS = 20;      // after a complete block with a bad check
const plat::DWORD MISSING_FLOOR_MS = 100;   // waiting for a byte of a block that stopped short
const int QUIET_CHARS = 16;                 // ... at least this many character times
const int MISSING_CHARS = 64;
const plat::DWORD QUIET_CEILING_MS = 1000;  // a path that pauses longer is answered anyway
const plat::DWORD HELD_CHECK_WAIT_MS = 6000;  // receiver: the check of a file's first block,
                                              // which a sender holds back to its next step
const plat::DWORD UNKNOWN_CHAR_US = 1042;   // receiver: character time before any is known
                                            // (that of 9600 bit/s: waits err long, not short)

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
    int32_t BlockTries;    // sender: transmissions of a block (xySetParameter 54)
    int32_t NakLimit;      // receiver: NAKs of a block (xySetParameter 55)
    int32_t LineRate;      // bits per second of the line, 0 unknown (xySetParameter 56)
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
    plat::DWORD BlockStartTick;  // when the current block's start byte came (receiving) or
                                 // went out (sending)
    plat::DWORD CharTimeUs;      // receiving: time per character of the last good block
    plat::DWORD LongestGapMs;    // receiving: the longest pause seen inside a good block
    plat::DWORD BlockGapMs;      // ... and inside the block under way
    plat::DWORD AnswerTick;      // receiving: when our last ACK or NAK went out
    plat::DWORD EarliestAnswer;  // sending: ticks after BlockStartTick before which no answer
                                 // to the block can have come
    int32_t HeldAnswer;    // sending: an answer that came too soon, plus one (0 none)
    uint8_t RateUntrusted; // sending: answers came faster than LineRate allows
    uint8_t ShortBlocks;   // sending: 1024-byte blocks are held back after a failed one
    int32_t CleanRun;      // sending: blocks ACKed at the first try since then
    int32_t SpareCount;    // sending: data of a failed 1024-byte block still to go in 128s
    uint8_t Spare[BUFFER_SIZE];
    uint8_t TimeKnown;     // receiving: the header carried a usable modification time
    uint32_t FileTime;     // ... in seconds since 1970
    int32_t HeldCount;     // receiving: accepted data not yet written to the file
    uint8_t Held[HELD_SIZE];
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
// The answer to a block: as GetCharRetry, with its ten tries counted from lineMs on (the time
// the block still takes on the line), so that a slow line costs one wait per block.
int GetAnswerChar(int port, plat::DWORD lineMs);
// A byte of a block under way: as GetCharRetry, but waiting at most ms for it; a pause before
// it is kept in BlockGapMs when it is the longest of the block. expect: the characters of the
// block still to come from this one on, back to back (one wake-up for them where the line can).
// Inline, with its usual case (the character is there already) in the block's loop; ch is what
// that first look returned.
int GetBlockCharMore(int port, plat::DWORD ms, plat::DWORD expect, int ch);
// Books a character read from the line.
inline int Took(int ch) {
    Xy.LastRxChar = static_cast<int8_t>(ch);
    Xy.RxCount++;
    return ch;
}
inline int GetBlockChar(int port, plat::DWORD ms, plat::DWORD expect = 1) {
    int ch = SioGetc(port);
    if (ch < 0)
        return GetBlockCharMore(port, ms, expect, ch);
    return Took(ch & 0xFF);
}
// Microseconds per character at LineRate (ten bits: start, eight data, stop), 0 if unknown.
plat::DWORD RateCharUs();
// 0, or a serial code (transfer then ended). Inline, once per character of a block; result is
// what SioPutc returned, when not 0.
int PutCharFailed(int port, int result);
inline int PutChar(int port, int ch) {
    int result = SioPutc(port, ch);
    if (result < 0)
        return PutCharFailed(port, result);
    Xy.LastTxChar = static_cast<int8_t>(ch & 0xFF);
    Xy.TxCount++;
    return result;
}
void Pause(plat::DWORD ms);
// Waits up to ANSWER_WAIT_MS for CTS. 0 when it is up; otherwise the transfer has been ended
// (XY_TIMED_OUT, or the serial code of a failed query) and that code is returned.
int WaitForCts(int port);
// Reads and drops whatever arrives until the line has been quiet for quietMs; *leadingCans,
// when given, is raised by the number of CANs that the drained characters begin with.
// 0, or a serial code (transfer then ended).
int DrainLine(int port, plat::DWORD quietMs, int* leadingCans = nullptr);
// 1 when nothing arrives for ms, 0 when a character came (it is read and counted), or a serial
// code (transfer then ended).
int QuietFor(int port, plat::DWORD ms);
// Reads out what is waiting (without waiting, at most DISCARD_LIMIT characters, not counted as
// received) and clears the receive queue. 1 when two or more CANs were among them, 0 when not,
// or a serial code (transfer then ended).
int DiscardInput(int port);
// After a CAN, what follows within one read (550 ms): 1 a second CAN (read), 0 another character (pushed
// back for the next read), SIO_NO_DATA nothing, or a serial code (transfer then ended).
int AfterCan(int port);

// ---- file_writes.cpp ---------------------------------------------------------------------------
// The receiver's data go to the file in writes of HELD_SIZE: WriteToFile keeps them (writing
// when HELD_SIZE have gathered), FlushFileWrites writes what is kept. Both return false when a
// write failed or fell short (the disk is full), so that the block at hand is the one that
// ends the transfer. CloseTransferFile writes what is kept and closes the file, whatever ended
// the transfer: nothing accepted is lost.
bool WriteToFile(const uint8_t* data, int count);
bool FlushFileWrites();
void CloseTransferFile();

// ---- crc.cpp -----------------------------------------------------------------------------------
void BuildCrcTable();
extern uint16_t CrcTable[256];
// Inline: the senders and the receivers update it once per character of a block.
inline uint16_t CrcUpdate(uint16_t crc, uint8_t byte) {
    return static_cast<uint16_t>((crc << 8) ^ CrcTable[((crc >> 8) ^ byte) & 0xFF]);
}
// The check of a whole data field: its 8-bit sum (sum true) or its CRC.
uint16_t BlockCheck(const uint8_t* bytes, int size, bool sum);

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
// The sender is in the middle of a block (its data or its check still to go, not held back).
bool BlockUnderWay();
bool RunReceiveState(int port);

}  // namespace xy
