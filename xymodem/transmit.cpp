// The sender: xyStartTx, FileLength, and the states 202 to 214 (201 is moved on by the loop).
//
// Single-file mode is XMODEM (blocks from 1, EOT at the end); batch mode is YMODEM for one file
// (header block 0, a new start character, the data, EOT, and the empty block 0 that closes the
// batch). Each handler returns true to end the xyDriver call, false to go on.
//
// On a bad line: an answer that is neither ACK nor NAK (damaged, or a lone CAN) and an answer
// that does not come are both taken as a NAK, so the block goes again within its tries
// (xySetParameter 54); two CANs cancel, also when they are among the characters dropped before
// a block's check. An answer that came before the block could have reached the receiver (half
// its time on the line at a known rate) answers something earlier, a doubled ACK say: it is
// dropped. A 1024-byte data block that fails goes again as 128-byte blocks of the same data,
// numbered on, since a shorter block is more likely to pass a noisy line; 1024-byte blocks
// come back after a run of clean answers. The wait for the receiver's start character ends at
// its time whatever else arrives, and noise is read in bulk, so a stream of it costs little.
#include <climits>
#include <cstring>

#include "transfer.h"

namespace xy {

namespace {

plat::DWORD Since(plat::DWORD mark) { return plat::GetTickCount() - mark; }

bool IsCheckSum() { return Xy.NCGchar == NAK; }

// The block's whole time on the line in microseconds at the known rate (0 when the rate is not
// known or not trusted); counted in 64 bits, whatever rate was given.
uint64_t BlockLineUs() {
    uint64_t charUs = Xy.RateUntrusted ? 0 : RateCharUs();
    int checkBytes = IsCheckSum() ? 1 : 2;
    return charUs * static_cast<uint64_t>(Xy.BlockSize + 3 + checkBytes);
}

// Milliseconds after the check went out before which no answer to the block can come: half
// the block's time on the line at the known rate (none when the rate is not known), less what
// has passed since its first byte; at least half the check's own time.
plat::DWORD EarliestAnswerMs() {
    uint64_t charUs = Xy.RateUntrusted ? 0 : RateCharUs();
    int checkBytes = IsCheckSum() ? 1 : 2;
    // Held within the answer wait, whatever rate was given.
    uint64_t wholeMs = BlockLineUs() / 2000u;
    if (wholeMs > ANSWER_WAIT_MS)
        wholeMs = ANSWER_WAIT_MS;
    plat::DWORD blockMs = static_cast<plat::DWORD>(wholeMs);
    plat::DWORD checkMs =
        static_cast<plat::DWORD>(charUs * static_cast<uint64_t>(checkBytes) / 2000u);
    plat::DWORD spent = Since(Xy.BlockStartTick);
    plat::DWORD left = blockMs > spent ? blockMs - spent : 0;
    return left > checkMs ? left : checkMs;
}

// Drops what the receiver has sent so far; true when a cancel was among it (the transfer has
// then ended with XY_CANCELLED) or a read failed (ended with that code).
bool DiscardEndsTransfer(int port) {
    int cancel = DiscardInput(port);
    if (cancel < 0)
        return true;
    if (cancel == 1) {
        FinishTransfer(port, XY_CANCELLED);
        return true;
    }
    return false;
}

// A CAN has been read: true when a second CAN followed (the transfer is cancelled) or a read
// failed (ended with that code). A lone CAN is line noise; *quiet tells whether nothing followed
// it (else the next character waits to be read).
bool CancelEnds(int port, bool* quiet = nullptr) {
    int next = AfterCan(port);
    if (quiet != nullptr)
        *quiet = next == SIO_NO_DATA;
    if (next == 1) {
        FinishTransfer(port, XY_CANCELLED);
        return true;
    }
    return next < 0 && next != SIO_NO_DATA;
}

// Length of an open file, its position kept; negative when the file cannot be measured.
long FileLength(plat::HFILE handle) {
    long here = plat::_llseek(handle, 0, plat::FILE_CURRENT);
    if (here < 0)
        return -1;
    long length = plat::_llseek(handle, 0, plat::FILE_END);
    plat::_llseek(handle, here, plat::FILE_BEGIN);
    return length;
}

// Milliseconds the block just sent still takes on the line at the known rate, at most
// BLOCK_LINE_WAIT_MS (0 when the rate is not known or not trusted): the answer's wait starts
// its tries once the block can have crossed, so that a block longer than one empty read (1024
// bytes below about 19200 bit/s) costs one wake-up, and a call still ends within seconds.
plat::DWORD BlockLineMsLeft() {
    uint64_t wholeMs = BlockLineUs() / 1000u;
    plat::DWORD spent = Since(Xy.BlockStartTick);
    if (wholeMs <= spent)
        return 0;
    uint64_t left = wholeMs - spent;
    return static_cast<plat::DWORD>(left < BLOCK_LINE_WAIT_MS ? left : BLOCK_LINE_WAIT_MS);
}

// 202: open the file and take its length, or mark the end of the batch.
bool BeginFile(int port) {
    Xy.EndOfBatch = (Xy.BatchFlag && Xy.FileName[0] == '\0' && !Xy.NameTooLong) ? 1 : 0;
    Xy.BytesSent = 0;
    Xy.ErrorCount = 0;
    if (Xy.NameTooLong) {
        FinishTransfer(port, XY_CANNOT_OPEN);
        return true;
    }
    if (Xy.EndOfBatch) {
        Xy.FileSize = 0;
    } else {
        plat::HFILE handle = plat::_lopen(Xy.FileName, plat::OF_READ | plat::OF_SHARE_DENY_WRITE);
        if (handle <= 0) {
            FinishTransfer(port, XY_CANNOT_OPEN);
            return true;
        }
        Xy.FileHandle = handle;
        long length = FileLength(handle);
        // A length that FileSize cannot carry is refused rather than announced wrong.
        if (length < 0 || length > INT32_MAX) {
            FinishTransfer(port, XY_CANNOT_OPEN);
            return true;
        }
        Xy.FileSize = static_cast<int32_t>(length);
    }
    Xy.State = ST_TX_AWAIT_START;
    Xy.NextState = ST_TX_FIRST_BLOCK;
    Xy.MarkTime = plat::GetTickCount();
    if (Xy.DebugLevel >= 1)
        plat::FormatText(NextMessageSlot(), MSG_SIZE, "COM%d:TX FileName='%s' Size=%ld ",
                         port + 1, Xy.FileName, static_cast<long>(Xy.FileSize));
    return false;
}

bool IsStartChar(int ch) { return ch == NAK || ch == CRC_START; }

// After a character that is no start character: what else is waiting is looked through at
// once, up to DISCARD_LIMIT of them, for a start character or two CANs; without one, the
// rest of a read slot is slept, so that a stream of noise is read in bulk, not byte by byte.
// Returns the start character found, SIO_NO_DATA, or a code that has ended the transfer.
int LookThroughNoise(int port, int first) {
    int cans = first == CAN ? 1 : 0;
    for (int i = 0; i < DISCARD_LIMIT; ++i) {
        int ch = SioGetc(port);
        if (ch == SIO_NO_DATA)
            break;
        if (ch < 0)
            return FinishTransfer(port, ch);
        if (IsStartChar(ch))
            return ch;
        cans = ch == CAN ? cans + 1 : 0;
        if (cans >= 2)
            return FinishTransfer(port, XY_CANCELLED);
    }
    if (first == CAN) {
        // A CAN on its own: a second one within a read means a cancel.
        if (CancelEnds(port))
            return XY_CANCELLED;
        return SIO_NO_DATA;
    }
    Pause(NOISE_PAUSE_MS);
    return SIO_NO_DATA;
}

// 203: the receiver's NAK or 'C', for START_WAIT_MS from MarkTime whatever else comes.
bool AwaitStart(int port) {
    int ch = GetCharRetry(port);
    if (ch < 0 && ch != SIO_NO_DATA)
        return true;
    if (ch >= 0) {
        if (Xy.DebugLevel >= 1)
            plat::FormatText(NextMessageSlot(), MSG_SIZE, "COM%d: !!! Received NCG = %xH",
                             port + 1, static_cast<int>(static_cast<int8_t>(ch)));
        if (!IsStartChar(ch)) {
            ch = LookThroughNoise(port, ch);
            if (Xy.Done)
                return true;
        }
    }
    if (IsStartChar(ch)) {
        // After a header sent with CRC a NAK is the receiver's time-out (its 'C' was lost),
        // not a wish for checksums: the data go with the check the header went with.
        bool afterCrcHeader = Xy.NextState == ST_TX_NEXT_BLOCK && Xy.NCGchar != NAK;
        if (!(afterCrcHeader && ch == NAK))
            Xy.NCGchar = static_cast<uint8_t>(ch);
        if (DiscardEndsTransfer(port))
            return true;
        Xy.State = Xy.NextState;
        return true;
    }
    if (Since(Xy.MarkTime) > START_WAIT_MS)
        FinishTransfer(port, XY_NO_STARTUP);
    return true;
}

// 204
bool FirstBlock() {
    Xy.FirstBlockNbr = Xy.BatchFlag ? 0 : 1;
    Xy.BlockNbr = Xy.FirstBlockNbr;
    Xy.State = ST_TX_FILL_BLOCK;
    return false;
}

// 205
bool Fill(int port) {
    int result = FillBlock();
    if (result < 0) {
        FinishTransfer(port, result);
        return true;
    }
    Xy.State = ST_TX_PREPARE_BLOCK;
    return false;
}

// 208
bool PrepareBlock() {
    Xy.HeaderByte = static_cast<uint8_t>(Xy.BlockSize == 1024 ? STX : SOH);
    Xy.TryCount = 1;
    Xy.TryLimit = Xy.BlockTries + 1;
    Xy.State = ST_TX_SEND_HEADER;
    return false;
}

// 209
bool SendHeader(int port) {
    int number = Xy.BlockNbr & 0xFF;
    if (PutChar(port, Xy.HeaderByte) < 0 || PutChar(port, number) < 0 ||
        PutChar(port, 255 - number) < 0)
        return true;
    Xy.Check = 0;
    Xy.MarkTime = plat::GetTickCount();
    Xy.BlockStartTick = Xy.MarkTime;
    Xy.State = ST_TX_SEND_DATA;
    return false;
}

// 210: the data field, paced by CTS before every 32nd byte when CTS was up at the start.
bool SendData(int port) {
    for (int i = 0; i < Xy.BlockSize; ++i) {
        if (Xy.CtsPacing && (i & CTS_PACING_MASK) == CTS_PACING_MASK && WaitForCts(port) < 0)
            return true;
        if (PutChar(port, Xy.Buffer[i]) < 0)
            return true;
    }
    Xy.Check = BlockCheck(Xy.Buffer, Xy.BlockSize, IsCheckSum());
    Xy.State = ST_TX_SEND_CHECK;
    if (Xy.BlockNbr == Xy.FirstBlockNbr) {
        // The check of a file's first block is held back (state 211) in a later call.
        Xy.MarkTime = plat::GetTickCount();
        return true;
    }
    return false;
}

// 211
bool SendCheck(int port) {
    if (Xy.BlockNbr == Xy.FirstBlockNbr && Since(Xy.MarkTime) < HOLD_BACK_MS)
        return true;
    // What the receiver said while the block went out is stale, unless it was a cancel.
    if (DiscardEndsTransfer(port))
        return true;
    if (IsCheckSum()) {
        if (PutChar(port, Xy.Check & 0xFF) < 0)
            return true;
        if (Xy.DebugLevel >= 2)
            plat::FormatText(NextMessageSlot(), MSG_SIZE,
                             "COM%d: Sent packet %d Size=%d NCG=%c CS=%x", port + 1, Xy.BlockNbr,
                             Xy.BlockSize, Xy.NCGchar, Xy.Check & 0xFF);
    } else {
        if (PutChar(port, Xy.Check >> 8) < 0 || PutChar(port, Xy.Check & 0xFF) < 0)
            return true;
        if (Xy.DebugLevel >= 2)
            plat::FormatText(NextMessageSlot(), MSG_SIZE,
                             "COM%d: Sent packet %d Size=%d NCG=%c CRC=%x", port + 1, Xy.BlockNbr,
                             Xy.BlockSize, Xy.NCGchar, Xy.Check);
    }
    Xy.MarkTime = plat::GetTickCount();
    Xy.EarliestAnswer = EarliestAnswerMs();
    Xy.HeldAnswer = 0;
    Xy.State = ST_TX_AWAIT_ANSWER;
    return false;
}

// A 1024-byte data block that failed: its first 128 bytes go again as this block, the rest
// as the blocks after it.
void SplitBlock() {
    Xy.SpareCount = Xy.BlockSize - 128;
    std::memcpy(Xy.Spare, Xy.Buffer + 128, static_cast<size_t>(Xy.SpareCount));
    Xy.BlockSize = 128;
    Xy.HeaderByte = static_cast<uint8_t>(SOH);
}

// The block goes again, within its tries; the limit ends the transfer with XY_TIMED_OUT when
// this try followed a time-out, else XY_RETRIES.
bool SendAgain(int port, bool timedOut) {
    Xy.TryCount++;
    Xy.ErrorCount++;
    Xy.CleanRun = 0;
    if (DiscardEndsTransfer(port))
        return true;
    if (Xy.TryCount < Xy.TryLimit) {
        if (Xy.BlockSize == 1024 && Xy.BlockNbr > 0 && !Xy.EndOfBatch) {
            Xy.ShortBlocks = 1;
            SplitBlock();
        }
        Xy.State = ST_TX_SEND_HEADER;
        return false;
    }
    FinishTransfer(port, timedOut ? XY_TIMED_OUT : XY_RETRIES);
    return true;
}

// When an answer set aside as too soon is taken after all: once the block has had its whole
// time on the line and a receiver time to look at it and answer.
plat::DWORD HeldAnswerDeadline() { return 2 * Xy.EarliestAnswer + HELD_ANSWER_WAIT_MS; }

// An answer read this soon after the block went out cannot be its answer: it is set aside.
bool AnswerTooSoon(int port, int ch) {
    if (Since(Xy.MarkTime) >= Xy.EarliestAnswer)
        return false;
    if (Xy.DebugLevel >= 1)
        plat::FormatText(NextMessageSlot(), MSG_SIZE, "COM%d: Packet %d: early %xH dropped",
                         port + 1, Xy.BlockNbr, static_cast<int>(static_cast<int8_t>(ch)));
    return true;
}

// An ACK at the first try counts towards the run that brings 1024-byte blocks back.
void CountCleanAnswer() {
    if (!Xy.ShortBlocks || Xy.TryCount != 1)
        return;
    if (++Xy.CleanRun >= CLEAN_RUN_BLOCKS) {
        Xy.ShortBlocks = 0;
        Xy.CleanRun = 0;
    }
}

// 212: ACK or NAK of the block. No answer within ANSWER_WAIT_MS, or a damaged one, counts as a
// NAK.
bool TakeAnswer(int port, int ch);

bool AwaitAnswer(int port) {
    int ch = GetAnswerChar(port, BlockLineMsLeft());
    if (ch == SIO_NO_DATA) {
        if (Xy.HeldAnswer != 0 && Since(Xy.MarkTime) >= HeldAnswerDeadline()) {
            // Nothing followed the answer that came too soon: it was the block's own, on a
            // line faster than its rate says. The rate is not trusted from now on.
            int held = Xy.HeldAnswer - 1;
            Xy.HeldAnswer = 0;
            Xy.RateUntrusted = 1;
            if (Xy.DebugLevel >= 1)
                plat::FormatText(NextMessageSlot(), MSG_SIZE,
                                 "COM%d: Packet %d: early %xH taken, the line is fast", port + 1,
                                 Xy.BlockNbr, static_cast<int>(static_cast<int8_t>(held)));
            return TakeAnswer(port, held);
        }
        if (Since(Xy.MarkTime) > ANSWER_WAIT_MS)
            return SendAgain(port, true);
        return true;
    }
    if (ch < 0)
        return true;
    if (ch == CAN) {
        bool quiet = false;
        if (CancelEnds(port, &quiet))
            return true;
        if (!quiet)
            return false;  // noise before the answer: the answer is read next
    }
    if (AnswerTooSoon(port, ch)) {
        Xy.HeldAnswer = ch + 1;
        return false;
    }
    Xy.HeldAnswer = 0;  // an early answer before this one answered something earlier
    return TakeAnswer(port, ch);
}

bool TakeAnswer(int port, int ch) {
    if (ch == ACK) {
        if (Xy.BlockNbr > 0)
            Xy.BytesSent += static_cast<uint32_t>(Xy.BlockSize);
        CountCleanAnswer();
        Xy.State = ST_TX_AFTER_ACK;
        if (Xy.DebugLevel >= 2)
            plat::FormatText(NextMessageSlot(), MSG_SIZE, "COM%d: Packet %d ACKed", port + 1,
                             Xy.BlockNbr);
        return false;
    }
    // A receiver that missed block 0 or 1 asks for it again with its start character.
    bool again = ch == NAK || (ch == CRC_START && (Xy.BlockNbr == 0 || Xy.BlockNbr == 1));
    if (again) {
        if (Xy.DebugLevel >= 1)
            plat::FormatText(NextMessageSlot(), MSG_SIZE, "COM%d: Packet %d NAKed", port + 1,
                             Xy.BlockNbr);
    } else if (Xy.DebugLevel >= 1) {
        plat::FormatText(NextMessageSlot(), MSG_SIZE, "COM%d:Packet %d expects ACK/NAK not %xH",
                         port + 1, Xy.BlockNbr, static_cast<int>(static_cast<int8_t>(ch)));
    }
    return SendAgain(port, false);
}

// 213
bool AfterAck(int port) {
    if (!Xy.EndOfBatch && Xy.BlockNbr == 0) {
        // The header is in: the receiver asks for the data with a new start character.
        if (Xy.DebugLevel >= 1)
            plat::FormatText(NextMessageSlot(), MSG_SIZE, "COM%d: 'Restart' after packet 0",
                             port + 1);
        Xy.MarkTime = plat::GetTickCount();
        Xy.State = ST_TX_AWAIT_START;
        Xy.NextState = ST_TX_NEXT_BLOCK;
    } else {
        Xy.State = ST_TX_NEXT_BLOCK;
    }
    return false;
}

// 214
bool NextBlock(int port) {
    if (Xy.BytesSent < static_cast<uint32_t>(Xy.FileSize)) {
        Xy.BlockNbr++;
        Xy.State = ST_TX_FILL_BLOCK;
        return false;
    }
    if (Xy.FileHandle > 0) {
        plat::_lclose(Xy.FileHandle);
        Xy.FileHandle = 0;
    }
    if (Xy.EndOfBatch) {
        FinishTransfer(port, 0);
        return true;
    }
    Xy.TryLimit = EOT_TRY_LIMIT;
    Xy.State = ST_TX_SEND_EOT;
    return false;
}

// 206: what came before the EOT (a doubled ACK of the last block) cannot answer it.
bool SendEot(int port) {
    if (DiscardEndsTransfer(port))
        return true;
    Xy.MarkTime = plat::GetTickCount();
    if (PutChar(port, EOT) < 0)
        return true;
    if (Xy.DebugLevel >= 2)
        plat::FormatText(NextMessageSlot(), MSG_SIZE, "SEND: EOT");
    Xy.State = ST_TX_AWAIT_EOT_ACK;
    return false;
}

// 207: the EOT goes again only after more than a second of silence.
bool AwaitEotAck(int port) {
    int ch = GetCharRetry(port);
    if (ch == SIO_NO_DATA) {
        if (Since(Xy.MarkTime) > EOT_REPEAT_MS) {
            Xy.TryLimit--;
            if (Xy.TryLimit > 0) {
                Xy.State = ST_TX_SEND_EOT;
            } else {
                if (Xy.DebugLevel >= 1)
                    plat::FormatText(NextMessageSlot(), MSG_SIZE, "COM%d: EOT was not ACKed",
                                     port + 1);
                FinishTransfer(port, XY_NO_EOT_ACK);
                return true;
            }
        }
        return false;
    }
    if (ch < 0)
        return true;
    if (ch == CAN)
        return CancelEnds(port);  // a lone CAN is dropped like any other character
    if (ch != ACK)
        return false;  // NAK included: the EOT goes again after its second
    if (Xy.DebugLevel >= 1)
        plat::FormatText(NextMessageSlot(), MSG_SIZE, "COM%d: EOT was ACKed", port + 1);
    if (Xy.BatchFlag) {
        Xy.FileName[0] = '\0';
        Xy.State = ST_TX_BEGIN_FILE;
        return false;
    }
    FinishTransfer(port, 0);
    return true;
}

}  // namespace

bool BlockUnderWay() {
    return Xy.State == ST_TX_SEND_DATA ||
           (Xy.State == ST_TX_SEND_CHECK && Xy.BlockNbr != Xy.FirstBlockNbr);
}

bool RunTransmitState(int port) {
    switch (Xy.State) {
    case ST_TX_BEGIN_FILE: return BeginFile(port);
    case ST_TX_AWAIT_START: return AwaitStart(port);
    case ST_TX_FIRST_BLOCK: return FirstBlock();
    case ST_TX_FILL_BLOCK: return Fill(port);
    case ST_TX_SEND_EOT: return SendEot(port);
    case ST_TX_AWAIT_EOT_ACK: return AwaitEotAck(port);
    case ST_TX_PREPARE_BLOCK: return PrepareBlock();
    case ST_TX_SEND_HEADER: return SendHeader(port);
    case ST_TX_SEND_DATA: return SendData(port);
    case ST_TX_SEND_CHECK: return SendCheck(port);
    case ST_TX_AWAIT_ANSWER: return AwaitAnswer(port);
    case ST_TX_AFTER_ACK: return AfterAck(port);
    case ST_TX_NEXT_BLOCK: return NextBlock(port);
    default: break;
    }
    return BadState(port);
}

}  // namespace xy

using namespace xy;

extern "C" TOOLKIT_EXPORT int TOOLKIT_CALL xyStartTx(int port, const char* name, int OneKflag,
                                                     int BatchFlag) {
    if (port != Xy.ActivePort)
        return XY_NOT_ACTIVE;
    if (name == nullptr)
        name = "";
    if (Xy.DebugLevel >= 1)
        plat::FormatText(NextMessageSlot(), MSG_SIZE,
                         "COM%d:xyStartTx:FileName='%s' OneKflag=%d BatchFlag=%d", port + 1, name,
                         OneKflag, BatchFlag);
    BeginNewTransfer(name);
    Xy.OneKflag = OneKflag;
    Xy.BatchFlag = static_cast<uint8_t>(BatchFlag & 0xFF);
    Xy.NextState = 0;
    Xy.State = ST_TX_STARTED;
    Xy.CtsPacing = static_cast<uint8_t>(SioCTS(port) & 0xFF);
    return 1;
}
