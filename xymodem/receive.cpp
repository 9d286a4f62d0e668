// The receiver: xyStartRx and the states 300 to 313.
//
// Single-file mode is XMODEM (the file is created first, blocks from 1, EOT ends); batch mode is
// YMODEM (a header block 0 names and sizes each file, an empty header ends the batch). The
// protocol leaves some cases open; this receiver settles them as follows:
//   - a repeat of the block just accepted (its ACK was lost) is ACKed again and dropped; any
//     other unexpected number is a loss of synchronisation;
//   - a header without a usable length means "length unknown": data fields are written whole;
//   - a damaged or incomplete block of any kind (a start byte that is none, a number and
//     complement that disagree, a byte missing, bytes too many, a bad check, a lone CAN) is
//     drained until the line is quiet and NAKed; so is a block start that does not come. The
//     quiet that ends a block, and the wait for a byte that may be missing, follow the line:
//     its character time and the longest pause seen inside good blocks (see QuietMs), so a
//     damaged block is answered within milliseconds on a local line and later only on a path
//     that pauses. The check of a file's first block, which a sender may hold back until its
//     next step, is awaited as long as that step may take;
//   - a byte that cannot begin a block, arriving before an ACK or NAK of ours could have
//     reached the sender (two character times), is left over from before: it is dropped;
//   - ten NAKs for one block (xySetParameter 55) end the transfer; once a batch has begun, so
//     do as many start characters without an answer (the first wait for a sender has no
//     limit);
//   - an EOT counts only after a short quiet guard, and in a batch only once the header's
//     length has been written: a file is never reported received short;
//   - CAN cancels only when a second CAN follows; CANs in place of a block's check, or right
//     behind a whole block, are a sender's cancel in the middle of the block (three in a row
//     from the check, two behind a whole block);
//   - names from the line are bounded, stripped of any directory, and made safe; a file
//     created earlier in the same batch is never overwritten (header_names.cpp);
//   - a header length that does not fit 32 bits is unknown; a file that would pass what the
//     32-bit count holds ends with XY_DISK_WRITE; a header's modification time is set on the
//     file once it is complete.
// Each handler returns true to end the xyDriver call, false to go on.
#include <climits>
#include <cstring>

#include "transfer.h"

namespace xy {

namespace {

plat::DWORD Since(plat::DWORD mark) { return plat::GetTickCount() - mark; }

plat::DWORD BlockWaitMs() { return static_cast<plat::DWORD>(Xy.TimeoutSecs) * 1000u; }

bool IsCheckSum() { return Xy.NCGchar == NAK; }

// ---- the line's pace ---------------------------------------------------------------------------
// Microseconds per character: the rate's, or the pace of the last good block when slower (a
// line slower than its setting says, or a rate not known).
plat::DWORD CharUs() {
    plat::DWORD us = RateCharUs();
    if (Xy.CharTimeUs > us)
        us = Xy.CharTimeUs;
    return us != 0 ? us : UNKNOWN_CHAR_US;
}

plat::DWORD Largest(plat::DWORD a, plat::DWORD b) { return a > b ? a : b; }

plat::DWORD Bounded(plat::DWORD floorMs, int chars, plat::DWORD gaps, plat::DWORD ceiling) {
    plat::DWORD byChars = (CharUs() * static_cast<plat::DWORD>(chars) + 999u) / 1000u;
    plat::DWORD ms = Largest(Largest(floorMs, byChars), gaps);
    return ms < ceiling ? ms : ceiling;
}

// Quiet after which a damaged block and the noise that came with it are over: nothing of a
// block a sender wrote in one piece pauses that long on this path.
plat::DWORD QuietMs() {
    return Bounded(QUIET_FLOOR_MS, QUIET_CHARS, 2 * Xy.LongestGapMs, QUIET_CEILING_MS);
}

// Wait after which a byte of a block that stopped short can no longer be on its way.
plat::DWORD MissingMs() {
    return Bounded(MISSING_FLOOR_MS, MISSING_CHARS, 3 * Xy.LongestGapMs, HELD_CHECK_WAIT_MS);
}

// The first check byte of a file's first block may be held back by the sender to its next
// step (the one pause a sender makes inside a block); it is awaited that long.
bool CheckHeldBack() { return Xy.BlockNbr == Xy.FirstBlockNbr; }

// A byte read this soon after our last answer cannot come from it (it is noise, or the tail of
// a block): the answer and one byte of the reply take two character times on the line. Whole
// milliseconds are counted down, never up; and as a line may be faster than its rate says, only
// a byte that cannot begin a block is dropped for it (any other is taken as usual).
bool TooSoonAfterAnswer() {
    plat::DWORD ms = 2 * RateCharUs() / 1000u;
    return ms > 0 && Since(Xy.AnswerTick) < ms;
}

// ---- a cancel in place of a block's end --------------------------------------------------------
// A sender stopped in the middle of a block sends its cancel where the rest of the block
// belongs: CANs in place of the check (a block whose check was held back, or cut short), or
// right behind a whole block, at the next block's start, before our answer. Such CANs are no
// part of a block, so they cancel as two CANs do at a block's start: two in a row right behind
// a block whose check matched; three in a row from the first check byte of one whose check
// failed (a damaged block's check and its tail are CANs by chance once in millions).
const int CANS_BEHIND_BLOCK = 2;
const int CANS_FROM_CHECK = 3;

// ---- answers ---------------------------------------------------------------------------------
// ACK of a good (or repeated) block, after CTS when pacing. False when the transfer has ended.
bool AckBlock(int port) {
    if (Xy.CtsPacing && WaitForCts(port) < 0)
        return false;
    Xy.AnswerTick = plat::GetTickCount();
    return PutChar(port, ACK) >= 0;
}

// NAK of a bad or incomplete block (or of a block start that did not come); the block is
// awaited again. Once ten NAKs of the block have gone unanswered by a good block, the transfer
// ends instead: XY_TIMED_OUT when this try timed out, else XY_RETRIES.
bool NakBlock(int port, bool timedOut) {
    // TryCount is 1 when a block is first awaited, so it is one above the NAKs sent for it.
    if (Xy.TryCount > Xy.NakLimit) {
        FinishTransfer(port, timedOut ? XY_TIMED_OUT : XY_RETRIES);
        return true;
    }
    if (Xy.CtsPacing && WaitForCts(port) < 0)
        return true;
    Xy.AnswerTick = plat::GetTickCount();
    if (PutChar(port, NAK) < 0)
        return true;
    Xy.ErrorCount++;
    plat::FormatText(NextMessageSlot(), MSG_SIZE, "COM%d: NAK %d: Bad CS %x", port + 1,
                     Xy.BlockNbr, Xy.RxCheck);
    Xy.MarkTime = plat::GetTickCount();
    Xy.State = ST_RX_AWAIT_START_BYTE;
    Xy.TryCount++;
    return true;
}

// A damaged block: whatever of it is still coming is drained, then it is NAKed; unless the
// drained characters continue a run of cansBefore CANs to cancelAt or more (0: nothing
// cancels), which is a sender's cancel (see the CANs in place of a block's end, above).
bool RejectUnlessCancel(int port, int cansBefore, int cancelAt) {
    int cans = cansBefore;
    if (DrainLine(port, QuietMs(), &cans) < 0)
        return true;
    if (cancelAt > 0 && cans >= cancelAt) {
        FinishTransfer(port, XY_CANCELLED);
        return true;
    }
    return NakBlock(port, false);
}

bool RejectBlock(int port) { return RejectUnlessCancel(port, 0, 0); }

// A block that stopped short: the line has been quiet for MissingMs already, so it is NAKed
// at once.
bool ShortBlock(int port) { return NakBlock(port, false); }

// Quiet that an EOT must be followed by: a short guard, and a few characters' time at the rate
// that the last good block came at.
plat::DWORD EotGuardMs() {
    plat::DWORD chars = (CharUs() * static_cast<plat::DWORD>(EOT_GUARD_CHARS) + 999u) / 1000u;
    return Largest(Largest(chars, EOT_GUARD_MS), QuietMs());
}

// An accepted block (or a repeat of the last one): the next start characters count afresh.
void BlockAccepted() {
    Xy.StartTries = 0;
}

// ---- states ----------------------------------------------------------------------------------
// 300
bool BeginFile(int port) {
    if (Xy.NameTooLong || HasControlCharacter(Xy.FileName)) {
        FinishTransfer(port, XY_CANNOT_OPEN);
        return true;
    }
    SioRxClear(port);
    Xy.BytesWritten = 0;
    Xy.State = ST_RX_CREATE_FILE;
    return false;
}

// 303: single-file mode creates its file now; batch mode waits for the header.
bool CreateSingleFile(int port) {
    if (Xy.BatchFlag) {
        Xy.FirstBlockNbr = 0;
    } else {
        Xy.FirstBlockNbr = 1;
        if (Xy.FileName[0] == '\0' || !CreateReceivedFile(port)) {
            FinishTransfer(port, XY_CANNOT_OPEN);
            return true;
        }
    }
    Xy.State = ST_RX_FIRST_BLOCK;
    return false;
}

// 304
bool FirstBlock() {
    Xy.BlockNbr = Xy.FirstBlockNbr;
    Xy.NextState = ST_RX_PREPARE_BLOCK;
    Xy.State = ST_RX_SEND_START;
    return false;
}

// 301. Once a batch has begun, a sender that stops answering is given up after ten start
// characters (XY_TIMED_OUT when the last one went unanswered, else XY_RETRIES).
bool SendStart(int port) {
    if (Xy.BatchBegun) {
        if (Xy.StartTries >= Xy.NakLimit) {
            FinishTransfer(port, Xy.LastTryTimedOut ? XY_TIMED_OUT : XY_RETRIES);
            return true;
        }
        Xy.StartTries++;
    }
    SioRxClear(port);
    if (PutChar(port, Xy.NCGchar) < 0)
        return true;
    Xy.MarkTime = plat::GetTickCount();
    Xy.State = ST_RX_AWAIT_ANSWER;
    return true;
}

// 302: the sender's answer to the start character; it is repeated (without end until a batch
// has begun). An empty read ends the call, so that a call waiting for a sender lasts one read
// (about 0.55 s), not nine: the application's loop (a Ctrl-C, a stop) gets its turn.
bool AwaitAnswer(int port) {
    int ch = GetCharRetry(port);
    if (ch == SIO_NO_DATA) {
        if (Since(Xy.MarkTime) >= BlockWaitMs()) {
            Xy.LastTryTimedOut = 1;
            Xy.State = ST_RX_SEND_START;
        }
        return true;
    }
    if (ch < 0)
        return true;
    if (Xy.DebugLevel >= 2)
        plat::FormatText(NextMessageSlot(), MSG_SIZE, "COM%d: Received %c (0x%x)", port + 1, ch,
                         ch);
    if (ch == SOH || ch == STX || ch == EOT || ch == CAN) {
        SioUnGetc(port, ch);  // state 307 takes it again
        Xy.State = Xy.NextState;
    } else {
        Xy.LastTryTimedOut = 0;
        Xy.State = ST_RX_SEND_START;
    }
    return true;
}

// 305
bool PrepareBlock() {
    Xy.TryCount = 1;
    Xy.TryLimit = BLOCK_TRIES + 1;
    Xy.MarkTime = plat::GetTickCount();
    Xy.State = ST_RX_AWAIT_START_BYTE;
    return false;
}

// 307, an EOT: it counts once the line stays quiet after it; in a batch, only once the length
// that the header announced has been written (an EOT awaited in place of a header repeats the
// one before, whose ACK was lost).
bool TakeEot(int port) {
    int quiet = QuietFor(port, EotGuardMs());
    if (quiet < 0)
        return true;
    if (quiet == 0)
        return RejectBlock(port);  // bytes after it: noise
    bool inFile = Xy.BatchFlag && Xy.BlockNbr > 0;
    if (inFile && Xy.SizeKnown && Xy.BytesWritten < Xy.FileSize)
        return NakBlock(port, false);
    // The file's last data are written before the EOT is answered: a full disk is still told.
    if (!FlushFileWrites()) {
        FinishTransfer(port, XY_DISK_WRITE);
        return true;
    }
    if (PutChar(port, ACK) < 0)
        return true;
    if (Xy.FileHandle > 0) {
        // The file is complete: it takes the time its header gave (set last, as no write
        // follows).
        if (inFile && Xy.TimeKnown)
            plat::SetFileWriteTime(Xy.FileHandle, Xy.FileTime);
        plat::_lclose(Xy.FileHandle);
        Xy.FileHandle = 0;
    }
    if (Xy.BatchFlag) {
        BlockAccepted();
        Xy.State = ST_RX_BEGIN_FILE;
    } else {
        FinishTransfer(port, 0);
    }
    return true;
}

// 307: a block's start byte, EOT or CAN. No start within TimeoutSecs is NAKed (and counted).
bool AwaitStartByte(int port) {
    int ch = GetCharRetry(port);
    if (ch == SIO_NO_DATA) {
        if (Since(Xy.MarkTime) > BlockWaitMs())
            return NakBlock(port, true);
        return true;
    }
    if (ch < 0)
        return true;
    bool blockByte = ch == SOH || ch == STX || ch == EOT || ch == CAN;
    if (!blockByte && TooSoonAfterAnswer()) {
        if (Xy.DebugLevel >= 2)
            plat::FormatText(NextMessageSlot(), MSG_SIZE, "COM%d: early %xH dropped", port + 1,
                             ch);
        return false;
    }
    if (ch == SOH || ch == STX) {
        Xy.BlockSize = ch == STX ? 1024 : 128;
        Xy.BlockGapMs = 0;
        Xy.BlockStartTick = plat::GetTickCount();
        Xy.MarkTime = Xy.BlockStartTick;
        Xy.State = ST_RX_NUMBER_BYTE;
        return false;
    }
    if (ch == CAN) {
        // A lone CAN is line noise: what follows it is read as usual; nothing following it is
        // a block that did not come.
        int next = AfterCan(port);
        if (next == 1) {
            FinishTransfer(port, XY_CANCELLED);
            return true;
        }
        if (next == SIO_NO_DATA)
            return NakBlock(port, false);
        return next < 0;
    }
    if (ch == EOT)
        return TakeEot(port);
    return RejectBlock(port);
}

// The characters of the block under way still to come once read of them (from the number byte
// on) are in: one batch for the line. A check that the sender may hold back is awaited alone.
plat::DWORD BlockCharsLeft(int read) {
    int check = CheckHeldBack() ? 0 : IsCheckSum() ? 1 : 2;
    int left = 2 + Xy.BlockSize + check - read;
    return left > 1 ? static_cast<plat::DWORD>(left) : 1u;
}

// Every byte of the received check is a CAN.
bool CheckIsCans() {
    return IsCheckSum() ? Xy.RxCheck == CAN : Xy.RxCheck == ((CAN << 8) | CAN);
}

// 309
bool NumberByte(int port) {
    int ch = GetBlockChar(port, MissingMs(), BlockCharsLeft(0));
    if (ch == SIO_NO_DATA)
        return ShortBlock(port);
    if (ch < 0)
        return true;
    Xy.RxBlockNbr = ch;
    Xy.MarkTime = plat::GetTickCount();
    Xy.State = ST_RX_COMPLEMENT;
    return false;
}

// 310
bool Complement(int port) {
    int ch = GetBlockChar(port, MissingMs(), BlockCharsLeft(1));
    if (ch == SIO_NO_DATA)
        return ShortBlock(port);
    if (ch < 0)
        return true;
    Xy.RxComplement = ch;
    if (Xy.RxBlockNbr + Xy.RxComplement != 255)
        return RejectBlock(port);
    Xy.Check = 0;
    Xy.RxCheck = 0;
    Xy.State = ST_RX_DATA_FIELD;
    Xy.MarkTime = plat::GetTickCount();
    return false;
}

// 308: the whole data field in one pass. A byte that does not come makes the block incomplete:
// the rest is not awaited byte by byte; the line is quiet, so the block is NAKed.
bool DataField(int port) {
    plat::DWORD missingMs = MissingMs();
    plat::DWORD left = BlockCharsLeft(2);
    for (int i = 0; i < Xy.BlockSize; ++i) {
        int ch = GetBlockChar(port, missingMs, left - static_cast<plat::DWORD>(i));
        if (ch == SIO_NO_DATA)
            return ShortBlock(port);
        if (ch < 0)
            return true;
        Xy.Buffer[i] = static_cast<uint8_t>(ch);
    }
    Xy.Check = BlockCheck(Xy.Buffer, Xy.BlockSize, IsCheckSum());
    Xy.State = ST_RX_CHECK_BYTE;
    return false;
}

// 311
bool CheckByte(int port) {
    // A pause before a held-back check is the sender's, not the path's: it is not kept.
    plat::DWORD gap = Xy.BlockGapMs;
    int ch = CheckHeldBack() ? GetBlockChar(port, HELD_CHECK_WAIT_MS)
                             : GetBlockChar(port, MissingMs(), BlockCharsLeft(2 + Xy.BlockSize));
    if (CheckHeldBack())
        Xy.BlockGapMs = gap;
    if (ch == SIO_NO_DATA)
        return ShortBlock(port);
    if (ch < 0)
        return true;
    Xy.RxCheck = static_cast<uint16_t>(ch);
    if (IsCheckSum()) {
        Xy.State = ST_RX_COMPARE;
    } else {
        Xy.MarkTime = plat::GetTickCount();
        Xy.State = ST_RX_CRC_LOW_BYTE;
    }
    return false;
}

// 312
bool CrcLowByte(int port) {
    int ch = GetBlockChar(port, MissingMs());
    if (ch == SIO_NO_DATA)
        return ShortBlock(port);
    if (ch < 0)
        return true;
    Xy.RxCheck = static_cast<uint16_t>((Xy.RxCheck << 8) | ch);
    Xy.State = ST_RX_COMPARE;
    return false;
}

// 313
bool Compare(int port) {
    if (Xy.DebugLevel >= 2 && IsCheckSum())
        plat::FormatText(NextMessageSlot(), MSG_SIZE,
                         "COM%d: Packet: Expected=%d, Got=%d: Size=%d CS: Expected=%x, Got=%x",
                         port + 1, Xy.BlockNbr, Xy.RxBlockNbr, Xy.BlockSize, Xy.Check, Xy.RxCheck);
    else if (Xy.DebugLevel >= 2)
        plat::FormatText(NextMessageSlot(), MSG_SIZE,
                         "COM%d: Packet: Expected=%d, Got=%d: Size=%d CRC: Expected=%x, Got=%x",
                         port + 1, Xy.BlockNbr, Xy.RxBlockNbr, Xy.BlockSize, Xy.Check, Xy.RxCheck);
    if (Xy.RxCheck == Xy.Check) {
        // Nothing follows a whole block before its answer: a byte already here means that the
        // block gained one on the way and its check matched by chance (a sum does 1 in 256).
        int next = SioGetc(port);
        if (next >= 0) {
            SioUnGetc(port, next);
            return RejectUnlessCancel(port, 0, CANS_BEHIND_BLOCK);
        }
        if (next != SIO_NO_DATA) {
            FinishTransfer(port, next);
            return true;
        }
        // The pace and the pauses of a good block are the line's (a held-back check aside).
        if (!CheckHeldBack())
            Xy.CharTimeUs = Since(Xy.BlockStartTick) * 1000u /
                            static_cast<plat::DWORD>(Xy.BlockSize + 5);
        Xy.LongestGapMs = Largest(Xy.LongestGapMs, Xy.BlockGapMs);
        Xy.State = ST_RX_GOOD_BLOCK;
        return false;
    }
    // A block that fails its check may have lost or gained bytes on the way, so its rest can
    // still be arriving; taken for the next start byte, a leftover EOT would end the file early.
    if (CheckIsCans())
        return RejectUnlessCancel(port, IsCheckSum() ? 1 : 2, CANS_FROM_CHECK);
    return RejectBlock(port);
}

// 306, a header block.
bool AcceptHeader(int port) {
    if (Xy.Buffer[0] == 0) {
        // The empty header ends the batch; its ACK does not wait for CTS.
        if (PutChar(port, ACK) >= 0)
            FinishTransfer(port, 0);
        return true;
    }
    int nameLength = TextLength(reinterpret_cast<const char*>(Xy.Buffer), Xy.BlockSize);
    if (nameLength == Xy.BlockSize || !NameFromHeader(nameLength) ||
        !CreateReceivedFile(port)) {
        FinishTransfer(port, XY_CANNOT_OPEN);
        return true;
    }
    bool hasDigits = false, fits = false;
    const uint8_t* fields = Xy.Buffer + nameLength + 1;
    int fieldsSize = Xy.BlockSize - nameLength - 1;
    Xy.FileSize = ReadHeaderLength(fields, fieldsSize, &hasDigits, &fits);
    Xy.SizeKnown = (hasDigits && fits && Xy.FileSize >= 0) ? 1 : 0;
    Xy.TimeKnown = ReadHeaderTime(fields, fieldsSize, &Xy.FileTime) ? 1 : 0;
    Xy.BatchBegun = 1;
    BlockAccepted();
    Xy.BlockNbr++;
    Xy.NextState = ST_RX_PREPARE_BLOCK;
    Xy.State = ST_RX_SEND_START;  // the data are asked for with a new start character
    AckBlock(port);
    return true;
}

// 306, a data block.
bool AcceptData(int port) {
    int count = Xy.BlockSize;
    if (Xy.BatchFlag && Xy.SizeKnown) {
        int left = Xy.FileSize - Xy.BytesWritten;
        if (left < count)
            count = left > 0 ? left : 0;
    }
    // BytesWritten counts in 32 bits: a file that would pass them is refused, not wrapped.
    if (count > INT32_MAX - Xy.BytesWritten) {
        FinishTransfer(port, XY_DISK_WRITE);
        return true;
    }
    if (!WriteToFile(Xy.Buffer, count)) {
        FinishTransfer(port, XY_DISK_WRITE);
        return true;
    }
    Xy.BytesWritten += count;
    BlockAccepted();
    Xy.BlockNbr++;
    Xy.State = ST_RX_PREPARE_BLOCK;
    AckBlock(port);
    return true;
}

// 306: a good block, the one awaited or a repeat of the one before.
bool GoodBlock(int port) {
    if (Xy.RxBlockNbr == (Xy.BlockNbr & 0xFF))
        return Xy.BlockNbr == 0 ? AcceptHeader(port) : AcceptData(port);

    bool hasPrevious = Xy.BlockNbr > Xy.FirstBlockNbr;
    if (hasPrevious && Xy.RxBlockNbr == ((Xy.BlockNbr - 1) & 0xFF)) {
        // Its ACK was lost: ACK it again and drop the data. After a repeated header the data
        // are asked for once more with the start character.
        BlockAccepted();
        if (Xy.BatchFlag && Xy.BlockNbr == 1) {
            Xy.NextState = ST_RX_PREPARE_BLOCK;
            Xy.State = ST_RX_SEND_START;
        } else {
            Xy.State = ST_RX_PREPARE_BLOCK;
        }
        AckBlock(port);
        return true;
    }
    FinishTransfer(port, XY_OUT_OF_SYNC);
    return true;
}

}  // namespace

bool RunReceiveState(int port) {
    switch (Xy.State) {
    case ST_RX_BEGIN_FILE: return BeginFile(port);
    case ST_RX_SEND_START: return SendStart(port);
    case ST_RX_AWAIT_ANSWER: return AwaitAnswer(port);
    case ST_RX_CREATE_FILE: return CreateSingleFile(port);
    case ST_RX_FIRST_BLOCK: return FirstBlock();
    case ST_RX_PREPARE_BLOCK: return PrepareBlock();
    case ST_RX_GOOD_BLOCK: return GoodBlock(port);
    case ST_RX_AWAIT_START_BYTE: return AwaitStartByte(port);
    case ST_RX_DATA_FIELD: return DataField(port);
    case ST_RX_NUMBER_BYTE: return NumberByte(port);
    case ST_RX_COMPLEMENT: return Complement(port);
    case ST_RX_CHECK_BYTE: return CheckByte(port);
    case ST_RX_CRC_LOW_BYTE: return CrcLowByte(port);
    case ST_RX_COMPARE: return Compare(port);
    default: break;
    }
    return BadState(port);
}

}  // namespace xy

using namespace xy;

extern "C" TOOLKIT_EXPORT int TOOLKIT_CALL xyStartRx(int port, const char* name, int NCGchar,
                                                     int BatchFlag) {
    if (port != Xy.ActivePort)
        return XY_NOT_ACTIVE;
    if (Xy.DebugLevel >= 1)
        plat::FormatText(NextMessageSlot(), MSG_SIZE,
                         "COM%d:xyStartRx:FileName='%s' NCGchar=%c BatchFlag=%d", port + 1,
                         name != nullptr ? name : "", NCGchar & 0xFF, BatchFlag);
    // A null, empty or blank-led name: the names come from the headers.
    bool named = name != nullptr && name[0] != '\0' && name[0] != ' ';
    BeginNewTransfer(named ? name : nullptr);
    Xy.NameGiven = named ? 1 : 0;
    Xy.BatchFlag = static_cast<uint8_t>(BatchFlag & 0xFF);
    Xy.NCGchar = static_cast<uint8_t>(NCGchar & 0xFF);
    Xy.NextState = 0;
    Xy.State = ST_RX_BEGIN_FILE;
    Xy.CtsPacing = SioCTS(port) != 0 ? 1 : 0;
    return 1;
}
