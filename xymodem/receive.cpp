// The receiver: xyStartRx and the states 300 to 313.
//
// Single-file mode is XMODEM (the file is created first, blocks from 1, EOT ends); batch mode is
// YMODEM (a header block 0 names and sizes each file, an empty header ends the batch). The
// protocol leaves some cases open; this receiver settles them as follows:
//   - a repeat of the block just accepted (its ACK was lost) is ACKed again and dropped; any
//     other unexpected number is a loss of synchronisation;
//   - a header without a usable length means "length unknown": data fields are written whole;
//   - a data byte that does not come ends the block: the line is drained and the block NAKed;
//   - ten NAKs in a row for one block end the transfer;
//   - names from the line are bounded, stripped of any directory, and never overwrite a file
//     created earlier in the same batch.
// Each handler returns true to end the xyDriver call, false to go on.
#include <cstring>

#include "transfer.h"

namespace xy {

namespace {

plat::DWORD Since(plat::DWORD mark) { return plat::GetTickCount() - mark; }

plat::DWORD BlockWaitMs() { return static_cast<plat::DWORD>(Xy.TimeoutSecs) * 1000u; }

bool IsCheckSum() { return Xy.NCGchar == NAK; }

// ---- names of the files created in this batch --------------------------------------------------
// Kept as hashes of the name with ASCII case folded: on a system whose file names ignore case,
// "A.TXT" and "a.txt" are the same file.
uint64_t NameHash(const char* name) {
    uint64_t hash = 1469598103934665603ull;
    for (const char* p = name; *p != '\0'; ++p) {
        char c = *p;
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    }
    return hash;
}

bool CreatedEarlier(const char* name) {
    uint64_t hash = NameHash(name);
    for (int i = 0; i < Xy.CreatedCount; ++i) {
        if (Xy.CreatedNames[i] == hash)
            return true;
    }
    return false;
}

// Creates FileName for writing (emptying a file of that name made before this transfer).
bool CreateFile() {
    const int capacity = static_cast<int>(sizeof Xy.CreatedNames / sizeof Xy.CreatedNames[0]);
    if (CreatedEarlier(Xy.FileName) || Xy.CreatedCount >= capacity)
        return false;
    plat::HFILE handle = plat::_lcreat(Xy.FileName, 0);
    if (handle <= 0)
        return false;
    Xy.FileHandle = handle;
    Xy.CreatedNames[Xy.CreatedCount++] = NameHash(Xy.FileName);
    Xy.FilesCreated++;
    return true;
}

// Length of the directory part of FileName (up to and including its last ':', '/' or '\').
int DirectoryLength() {
    int length = 0;
    for (int i = 0; Xy.FileName[i] != '\0'; ++i) {
        char c = Xy.FileName[i];
        if (c == ':' || c == '/' || c == '\\')
            length = i + 1;
    }
    return length;
}

// Takes the name of the file from the header in Buffer. The first file of a batch started with
// a name keeps that name; every other file is named by its header without any directory, in the
// receiving directory (that of the given name, if there was one). False if the name is unusable.
bool NameFromHeader(int nameLength) {
    if (Xy.NameGiven && Xy.FilesCreated == 0)
        return true;
    char base[BUFFER_SIZE + 1];
    std::memcpy(base, Xy.Buffer, static_cast<size_t>(nameLength));
    base[nameLength] = '\0';
    BaseName(base, base);
    int baseLength = TextLength(base, BUFFER_SIZE);
    if (baseLength == 0 || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0)
        return false;
    int directory = Xy.NameGiven ? DirectoryLength() : 0;
    if (directory + baseLength > NAME_SIZE - 1)
        return false;
    std::memcpy(Xy.FileName + directory, base, static_cast<size_t>(baseLength) + 1);
    return true;
}

// ---- answers ---------------------------------------------------------------------------------
// ACK of a good (or repeated) block, after CTS when pacing. False when the transfer has ended.
bool AckBlock(int port) {
    if (Xy.CtsPacing && WaitForCts(port) < 0)
        return false;
    return PutChar(port, ACK) >= 0;
}

// NAK of a bad or incomplete block; the block is awaited again.
bool NakBlock(int port) {
    if (Xy.CtsPacing && WaitForCts(port) < 0)
        return true;
    if (PutChar(port, NAK) < 0)
        return true;
    Xy.ErrorCount++;
    plat::FormatText(NextMessageSlot(), MSG_SIZE, "COM%d: NAK %d: Bad CS %x", port + 1,
                     Xy.BlockNbr, Xy.RxCheck);
    Xy.MarkTime = plat::GetTickCount();
    Xy.State = ST_RX_AWAIT_START_BYTE;
    // TryCount is 1 when a block is first awaited, so it is one above the NAKs sent for it.
    Xy.TryCount++;
    if (Xy.TryCount > RX_NAK_LIMIT)
        FinishTransfer(port, XY_RETRIES);
    return true;
}

// A wait for a byte of the block that has found none: over after limit ms from MarkTime.
bool NoByteYet(int port, plat::DWORD limit) {
    if (Since(Xy.MarkTime) > limit)
        FinishTransfer(port, XY_TIMED_OUT);
    return true;
}

// ---- states ----------------------------------------------------------------------------------
// 300
bool BeginFile(int port) {
    if (Xy.NameTooLong) {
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
        if (Xy.FileName[0] == '\0' || !CreateFile()) {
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

// 301
bool SendStart(int port) {
    SioRxClear(port);
    if (PutChar(port, Xy.NCGchar) < 0)
        return true;
    Xy.MarkTime = plat::GetTickCount();
    Xy.State = ST_RX_AWAIT_ANSWER;
    return true;
}

// 302: the sender's answer to the start character; it is repeated without end.
bool AwaitAnswer(int port) {
    int ch = GetCharRetry(port);
    if (ch == SIO_NO_DATA) {
        if (Since(Xy.MarkTime) >= BlockWaitMs())
            Xy.State = ST_RX_SEND_START;
        return false;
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
        Xy.State = ST_RX_SEND_START;
    }
    return true;
}

// 305
bool PrepareBlock() {
    Xy.TryCount = 1;
    Xy.TryLimit = BLOCK_TRY_LIMIT;
    Xy.MarkTime = plat::GetTickCount();
    Xy.State = ST_RX_AWAIT_START_BYTE;
    return false;
}

// 307: a block's start byte, EOT or CAN.
bool AwaitStartByte(int port) {
    int ch = GetCharRetry(port);
    if (ch == SIO_NO_DATA)
        return NoByteYet(port, BlockWaitMs());
    if (ch < 0)
        return true;
    if (ch == SOH || ch == STX) {
        Xy.BlockSize = ch == STX ? 1024 : 128;
        Xy.MarkTime = plat::GetTickCount();
        Xy.State = ST_RX_NUMBER_BYTE;
        return false;
    }
    if (ch == CAN) {
        FinishTransfer(port, XY_CANCELLED);
        return true;
    }
    if (ch == EOT) {
        if (PutChar(port, ACK) < 0)
            return true;
        if (Xy.FileHandle > 0) {
            plat::_lclose(Xy.FileHandle);
            Xy.FileHandle = 0;
        }
        if (Xy.BatchFlag)
            Xy.State = ST_RX_BEGIN_FILE;
        else
            FinishTransfer(port, 0);
        return true;
    }
    FinishTransfer(port, XY_OUT_OF_SYNC);
    return true;
}

// 309
bool NumberByte(int port) {
    int ch = GetCharRetry(port);
    if (ch == SIO_NO_DATA)
        return NoByteYet(port, BYTE_WAIT_MS);
    if (ch < 0)
        return true;
    Xy.RxBlockNbr = ch;
    Xy.MarkTime = plat::GetTickCount();
    Xy.State = ST_RX_COMPLEMENT;
    return false;
}

// 310
bool Complement(int port) {
    int ch = GetCharRetry(port);
    if (ch == SIO_NO_DATA)
        return NoByteYet(port, BYTE_WAIT_MS);
    if (ch < 0)
        return true;
    Xy.RxComplement = ch;
    if (Xy.RxBlockNbr + Xy.RxComplement != 255) {
        FinishTransfer(port, XY_BAD_PACKET_NBR);
        return true;
    }
    Xy.Check = 0;
    Xy.RxCheck = 0;
    Xy.State = ST_RX_DATA_FIELD;
    Xy.MarkTime = plat::GetTickCount();
    return false;
}

// 308: the whole data field in one pass. A byte that does not come makes the block incomplete:
// the rest is not awaited byte by byte; once the line is quiet the block is NAKed.
bool DataField(int port) {
    for (int i = 0; i < Xy.BlockSize; ++i) {
        int ch = GetCharRetry(port);
        if (ch == SIO_NO_DATA) {
            if (DrainLine(port) < 0)
                return true;
            return NakBlock(port);
        }
        if (ch < 0)
            return true;
        uint8_t byte = static_cast<uint8_t>(ch);
        Xy.Buffer[i] = byte;
        if (IsCheckSum())
            Xy.Check = static_cast<uint16_t>((Xy.Check + byte) & 0xFF);
        else
            Xy.Check = CrcUpdate(Xy.Check, byte);
    }
    Xy.State = ST_RX_CHECK_BYTE;
    return false;
}

// 311
bool CheckByte(int port) {
    int ch = GetCharRetry(port);
    if (ch == SIO_NO_DATA)
        return NoByteYet(port, BYTE_WAIT_MS);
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
    int ch = GetCharRetry(port);
    if (ch == SIO_NO_DATA)
        return NoByteYet(port, BYTE_WAIT_MS);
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
        Xy.State = ST_RX_GOOD_BLOCK;
        return false;
    }
    // A block that fails its check may have lost or gained bytes on the way, so its rest can
    // still be arriving; taken for the next start byte, a leftover EOT would end the file early.
    if (DrainLine(port) < 0)
        return true;
    return NakBlock(port);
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
    if (nameLength == Xy.BlockSize || !NameFromHeader(nameLength) || !CreateFile()) {
        FinishTransfer(port, XY_CANNOT_OPEN);
        return true;
    }
    bool hasDigits = false;
    Xy.FileSize = ReadHeaderLength(Xy.Buffer + nameLength + 1, Xy.BlockSize - nameLength - 1,
                                   &hasDigits);
    Xy.SizeKnown = (hasDigits && Xy.FileSize >= 0) ? 1 : 0;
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
    if (count > 0) {
        unsigned int written =
            plat::_lwrite(Xy.FileHandle, Xy.Buffer, static_cast<unsigned int>(count));
        // A short count is a failure too: a full disk is reported, not a shorter file.
        if (written != static_cast<unsigned int>(count)) {
            FinishTransfer(port, XY_DISK_WRITE);
            return true;
        }
    }
    Xy.BytesWritten += count;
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
