// The module's one state record, ZmSession, its limits and the internal operations shared by
// its files.
//
// Sections: line characters and frame types; limits; the readers' results; the record;
// internal operations by file. Module fields keep their values over sessions; session fields
// (from State on) are cleared by zmStartTx/zmStartRx.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ovik32.h"
#include "platform.h"
#include "zmodem.h"

namespace zm {

// ---- line characters and frame types ---------------------------------------------------------
const uint8_t ZPAD = '*';
const uint8_t ZDLE = 0x18;  // also CAN: five in a row cancel
const uint8_t CAN = 0x18;
const uint8_t ZBIN = 'A';    // binary header, CRC-16
const uint8_t ZHEX = 'B';    // hex header, CRC-16
const uint8_t ZBIN32 = 'C';  // binary header, CRC-32
const uint8_t XON = 0x11;
const uint8_t XOFF = 0x13;
// Frame ends after ZDLE: end of frame, go on streaming, go on with an ACK asked, wait for ACK.
const uint8_t ZCRCE = 'h', ZCRCG = 'i', ZCRCQ = 'j', ZCRCW = 'k';
const uint8_t ZRUB0 = 'l', ZRUB1 = 'm';  // escaped 0x7F and 0xFF

enum FrameType {
    ZRQINIT = 0, ZRINIT, ZSINIT, ZACK, ZFILE, ZSKIP, ZNAK, ZABORT, ZFIN, ZRPOS, ZDATA, ZEOF,
    ZFERR, ZCRC, ZCHALLENGE, ZCOMPL, ZCAN, ZFREECNT, ZCOMMAND, ZSTDERR, FRAME_TYPES
};

// ZRINIT capability flags (its ZF0) and ZSINIT flags.
const uint8_t CANFDX = 0x01, CANOVIO = 0x02, CANFC32 = 0x20, ESCCTL = 0x40;
const uint8_t TESCCTL = 0x40;
// ZFILE conversion option (ZF0): binary, resume an interrupted file.
const uint8_t ZCBIN = 1, ZCRESUM = 3;
// Header byte positions: flags ZF0..ZF3 are bytes 3..0, positions ZP0..ZP3 bytes 0..3.
const int ZF0 = 3, ZF1 = 2;

// ---- limits --------------------------------------------------------------------------------
const int MSG_SLOTS = 10;
const int MSG_SIZE = 80;               // 79 characters and the zero
const int NAME_SIZE = 256;             // a local name: 255 characters and the zero
const int OFFERED_SIZE = 1024;         // the name as offered, bounded by the subpacket
const int MAX_DATA = 8192;             // data bytes of one subpacket, either way
const int DEFAULT_SUBPACKET = MAX_DATA;  // sending: the largest subpacket
const int START_SUBPACKET = 1024;        // sending: the first, and the size after an error
const int GROW_AFTER = 8;                // sending: clean subpackets before the size doubles
const int OUT_SIZE = 2 * MAX_DATA + 64;  // a subpacket escaped throughout, with its trailer
const int IN_SIZE = 4096;              // characters read from the port at once
const int CANCEL_RUN = 5;              // CANs in a row that cancel
const int GARBAGE_LIMIT = 32768;       // characters without a header before one is asked again
const int BYTES_PER_CALL = 65536;      // characters one zmDriver call looks at, at most
const int PASSES_PER_CALL = 16;        // state handlers one call runs, at most
const int STREAM_PER_CALL = MAX_DATA;  // data bytes one call sends while streaming, about
const int SEND_PIECE = 1024;           // characters written between looks at the input
const int RETRY_LIMIT = 10;            // errors in a row without progress
const int REPOSITION_LIMIT = 1000;     // sending: repositions of one file, in all
const int SHRINK_AFTER = 2;            // sending: repositions to one place before smaller subpackets
const int MIN_SUBPACKET = 128;
const int XYMODEM_STARTS = 2;          // 'C' or NAK seen by a sender that waits for ZRINIT
const plat::DWORD XYMODEM_GRACE_MS = 1000;  // sender: 'C' or NAK sent before our second ZRQINIT
const int CRC_CHUNK = 65536;           // file bytes a CRC of a prefix reads per pass
const plat::DWORD STEP_WAIT_MS = 100;  // a call waits this long for input, at most
const plat::DWORD START_LIMIT_MS = 60000;   // sender: ZRINIT must come within this
const plat::DWORD START_REPEAT_MS = 5000;   // sender: ZRQINIT repeated; receiver: ZRINIT
const plat::DWORD DEFAULT_ANSWER_MS = 10000;  // an answer (or the next frame) comes within this
const plat::DWORD RESYNC_QUIET_MS = 500;  // receiver: quiet after which a complaint is repeated
const plat::DWORD OO_WAIT_MS = 1000;   // receiver: the sender's "OO" after ZFIN
const int FIN_TRIES = 3;               // sender: ZFIN sent this often without an answer

// ---- the readers' results -----------------------------------------------------------------
enum Got {
    GOT_NOTHING = 1,  // nothing complete yet (no input, or the call's share is used)
    GOT_HEADER,       // a header with a good check: RxType, RxHeader, RxFormat
    GOT_DATA,         // a subpacket with a good check: Data, DataLength, FrameEnd
    GOT_BAD,          // a damaged header or subpacket
    GOT_GARBAGE,      // GARBAGE_LIMIT characters without a header
    GOT_CANCEL,       // CANCEL_RUN CANs in a row
};
enum Expect { EXPECT_HEADER, EXPECT_DATA };

// The ZDLE decoder's state, and what one raw character gave.
struct Unescaper {
    bool afterZdle;
};
enum Decoded { DEC_NONE, DEC_BYTE, DEC_FRAME_END, DEC_BAD };

// ---- the record ----------------------------------------------------------------------------
struct ZmSession {
    // Module fields.
    int32_t ActivePort;
    int32_t DebugLevel;
    int32_t RxCount;
    int32_t TxCount;
    int32_t MsgFirst;
    int32_t MsgCount;
    char MessageRing[MSG_SLOTS][MSG_SIZE];
    uint8_t EscapeAllWanted;   // ZM_SET_ESCAPE_ALL
    uint8_t ResumeWanted;      // ZM_SET_RESUME
    int32_t Window;            // ZM_SET_WINDOW
    int32_t Subpacket;         // ZM_SET_SUBPACKET
    int32_t MaxBytes;          // ZM_SET_MAX_SIZE
    plat::DWORD AnswerMs;      // ZM_SET_TIMEOUT_SECS

    // Session fields: everything from State to the end is cleared at each start.
    int32_t State;
    int32_t TracedState;
    int32_t ResultCode;
    uint8_t Done;
    uint8_t Sending;
    uint8_t EscapeAll;        // this session escapes every control character
    uint8_t PeerEscapesAll;   // the peer was asked to (so its unescaped controls are noise)
    plat::DWORD MarkTime;     // start of the current wait
    plat::DWORD StartTime;    // start of the session's first wait
    plat::DWORD LastSend;     // when a repeated frame last went out
    int32_t Retries;          // errors in a row without progress
    int32_t ErrorCount;       // repositions of the current file
    int32_t FilesDone;

    // The input: characters read from the port and not yet looked at.
    uint8_t In[IN_SIZE];
    int32_t InFirst;
    int32_t InEnd;
    int32_t CanRun;
    int32_t Garbage;
    int32_t XyStarts;         // 'C' and NAK among the garbage (an XMODEM/YMODEM receiver)
    int32_t CallBytes;        // characters looked at in this call
    plat::DWORD LastInput;    // when characters last arrived
    // The header reader.
    int32_t HdrPhase;
    uint8_t HdrFormat;
    uint8_t HdrBytes[10];
    int32_t HdrCount;
    Unescaper HdrEscape;
    // The last header read.
    uint8_t RxType;
    uint8_t RxFormat;         // ZHEX, ZBIN or ZBIN32: also the check of the subpackets after it
    uint8_t RxHeader[4];
    int32_t HexTail;          // a hex header's CR LF, still to be passed over before its data
    // The subpacket reader and the last subpacket read.
    int32_t DataPhase;        // 0 data, 1 check
    Unescaper DataEscape;
    uint8_t FrameEnd;
    uint8_t CheckBytes[4];
    int32_t CheckCount;
    int32_t DataLength;
    uint8_t Data[MAX_DATA + 1];
    // The output: one frame at a time.
    uint8_t Out[OUT_SIZE];
    int32_t OutLength;
    uint8_t LastSent;

    // The file of the session.
    int32_t FileHandle;
    char FileName[NAME_SIZE];
    char OfferedName[OFFERED_SIZE];
    uint8_t NameChanged;
    int32_t FileSize;         // -1 unknown
    uint32_t FileTime;
    uint32_t FileMode;
    int32_t Position;         // next byte to send / to write
    int32_t AckedPosition;    // sending: the receiver has this much
    int32_t StartPosition;
    int32_t SinceAck;         // sending: bytes sent since the window's last acknowledgement
    uint8_t PeerFlags;        // the receiver's ZRINIT flags
    int32_t PeerBuffer;       // the receiver's buffer (0: stream freely)
    uint8_t UseCrc32;         // sending: headers and subpackets with CRC-32
    uint8_t Skipped;
    uint8_t ResumeAsked;      // receiving: ZCRESUM in the offer
    uint8_t AtEof;            // sending: the last subpacket went out
    int32_t FinTries;
    uint8_t RqinitAgain;      // sending: ZRQINIT went again for 'C' or NAK
    plat::DWORD RqinitAgainTime;
    int32_t TxSubpacket;      // sending: data bytes per subpacket now (smaller after errors)
    int32_t CleanSubpackets;  // sending: sent at this size since the last error
    int32_t LastReposition;   // sending: where the receiver last asked to go back to
    uint8_t SessionBegun;     // receiving: a sender has been heard
    uint8_t Complaint;        // receiving: something was wrong since our last ZRPOS
    // A CRC-32 of a file's first CrcLength bytes, computed a chunk per pass.
    uint32_t Crc;
    int32_t CrcDone;
    int32_t CrcLength;
    uint32_t PeerCrc;
    uint8_t PeerCrcKnown;
    uint8_t CheckPrefix;
};

extern ZmSession Zm;

// ---- interface.cpp -------------------------------------------------------------------------
char* NextMessageSlot();
// Formats a message into the ring at the given trace level (errors, "!...", at every level).
void Trace(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
int Finish(int code);   // ends the session: the code kept, the file closed; returns code
bool Fail(int code);    // Finish for a state handler: true (the call ends)
void CloseFile();

// ---- crc.cpp -------------------------------------------------------------------------------
uint16_t Crc16(uint16_t crc, const uint8_t* data, size_t n);
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t n);  // start with 0xFFFFFFFF, invert

// ---- escape.cpp ----------------------------------------------------------------------------
// Appends c to the output, escaped as the session requires.
void PutEscaped(uint8_t c);
void PutRaw(uint8_t c);
Decoded Unescape(Unescaper& u, uint8_t raw, uint8_t* out);

// ---- headers.cpp ---------------------------------------------------------------------------
void PutHexHeader(uint8_t type, const uint8_t header[4]);
void PutBinaryHeader(uint8_t type, const uint8_t header[4]);  // CRC-32 when UseCrc32
void PositionHeader(uint32_t position, uint8_t header[4]);
void FlagsHeader(uint8_t f0, uint8_t f1, uint8_t header[4]);
uint32_t HeaderPosition();  // of the last header read
void ResetHeaderReader();
// Feeds one character; GOT_NOTHING until a header is complete.
Got FeedHeader(uint8_t c);
const char* FrameName(int type);

// ---- subpackets.cpp ------------------------------------------------------------------------
void PutSubpacket(const uint8_t* data, int n, uint8_t frameEnd, bool crc32);
void ResetDataReader();
Got FeedData(uint8_t c);

// ---- line.cpp ------------------------------------------------------------------------------
// Reads what arrives and feeds it to the reader expected, waiting up to waitMs for input.
// A Got, or a serial code (the session then ended).
int Receive(Expect expect, plat::DWORD waitMs);
// Sends the frame built in Out SEND_PIECE characters at a time, asking stop(why) before each
// piece after the first: 1 when it all went, 0 when stop said so (the rest is dropped), or a
// serial code (the session then ended).
int FlushInPieces(bool (*stop)(int*), int* why);
// Reads a header for up to STEP_WAIT_MS; a cancel, ZCAN, ZABORT or ZFERR ends the session.
// The Got, or 0 when the session ended.
int ReadHeader();
// Reads a subpacket for up to STEP_WAIT_MS; a cancel ends the session. The Got, or 0 then.
int ReadData();
// Sends the frame built in Out. 0, or a serial code (the session then ended).
int Flush();
bool InputWaiting();
// Takes one character that has arrived, without waiting: 1 taken, 0 none, or a serial code.
int TakeChar(uint8_t* c);
void DropInput();
plat::DWORD Since(plat::DWORD mark);
void StartWait();       // MarkTime = now
bool WaitedLonger(plat::DWORD ms);
// Sends a cancel (CANs, then backspaces over them on a terminal).
void SendCancel();

// ---- prefix_crc.cpp ------------------------------------------------------------------------
// Begins the CRC-32 of the file's first length bytes; false when the session ended (failure).
bool StartPrefixCrc(int32_t length, int failure);
// Goes on with it: 1 when Crc holds the check, 0 when more is to be read, or the failure code
// with which the session ended.
int ContinuePrefixCrc(int failure);

// ---- transmit.cpp, receive.cpp -------------------------------------------------------------
// A handler returns true to end the zmDriver call, false to go on with the next pass.
bool RunTransmitState();
bool RunReceiveState();
int OfferFile(const char* name, uint32_t mtime, uint32_t mode);
int AcceptFile(int offset, bool checkPrefix);
int SkipFile();

}  // namespace zm
