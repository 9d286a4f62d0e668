// The sender: the states 401 to 412 and zmOfferFile.
//
// "rz\r" and ZRQINIT wake the receiver; its ZRINIT tells how it wants the data (CRC-32, every
// control character escaped, a buffer that must not be overrun). Each file is offered with
// ZFILE (name, length, time, mode) and sent from where the receiver's ZRPOS asks, as one
// stream of subpackets: ZCRCG while streaming, ZCRCW when the receiver's buffer is full, ZCRCE
// at the end, then ZEOF. Between subpackets the sender looks for the receiver's voice: a ZPAD
// or a CAN ends the frame with an empty ZCRCE and the header is read; ZRPOS throws away what
// the system still holds to send and goes back to the place asked. The protocol leaves some cases open; this sender settles them as follows:
//   - a position past the end of the file (ZRPOS, or the length of a ZCRC) is a broken
//     protocol, not a reason to seek outside the file;
//   - subpackets start at START_SUBPACKET bytes, double after GROW_AFTER clean ones up to the
//     largest set (8 KiB, what rz takes), and start small again after a ZRPOS; a receiver that
//     asks for the same place again and again gets smaller ones still (down to MIN_SUBPACKET),
//     and after RETRY_LIMIT times, or REPOSITION_LIMIT in one file, the transfer ends;
//   - a 'C' or NAK while ZRINIT is awaited means an XMODEM/YMODEM receiver, or one that takes
//     either protocol and started after our ZRQINIT (sioxfer receive with no protocol option
//     in a terminal program): ZRQINIT goes again at once, and a 'C' or NAK still coming
//     XYMODEM_GRACE_MS after that ends the session with ZM_PEER_XYMODEM instead of a minute
//     of waiting;
//   - ZFIN unanswered after FIN_TRIES times ends the session well: every file was confirmed.
#include <cstdio>
#include <cstring>

#include "session.h"

namespace zm {

namespace {

void Zeros(uint8_t header[4]) { std::memset(header, 0, 4); }

// "rz\r" goes with every ZRQINIT: it starts rz at a shell, and a receiver that takes either
// protocol (sioxfer receive) knows a ZMODEM sender by it.
bool SendRqinit() {
    uint8_t header[4];
    Zeros(header);
    PutRaw('r');
    PutRaw('z');
    PutRaw('\r');
    PutHexHeader(ZRQINIT, header);
    Zm.LastSend = plat::GetTickCount();
    return Flush() == 0;
}

bool SendFileOffer() {
    uint8_t header[4];
    FlagsHeader(Zm.ResumeWanted ? ZCRESUM : ZCBIN, 0, header);
    PutBinaryHeader(ZFILE, header);
    int nameLength = static_cast<int>(std::strlen(Zm.FileName));
    std::memcpy(Zm.Data, Zm.FileName, static_cast<size_t>(nameLength) + 1);
    int info = std::snprintf(reinterpret_cast<char*>(Zm.Data) + nameLength + 1,
                             static_cast<size_t>(MAX_DATA - nameLength - 1), "%ld %lo %o 0",
                             static_cast<long>(Zm.FileSize), static_cast<unsigned long>(Zm.FileTime),
                             Zm.FileMode);
    PutSubpacket(Zm.Data, nameLength + 1 + info + 1, ZCRCW, Zm.UseCrc32 != 0);
    StartWait();
    Zm.State = ZM_ST_TX_AWAIT_FILE_ANSWER;
    return Flush() == 0;
}

void SendFin() {
    uint8_t header[4];
    Zeros(header);
    PutHexHeader(ZFIN, header);
    Zm.FinTries++;
    StartWait();
    Zm.State = ZM_ST_TX_AWAIT_FIN;
    Flush();
}

// Goes to position for the next frame. False when the session ended.
bool GoTo(uint32_t position) {
    if (Zm.FileSize < 0 || position > static_cast<uint32_t>(Zm.FileSize)) {
        Trace(0, "!receiver asked for %lu, past the end (%ld)", static_cast<unsigned long>(position),
              static_cast<long>(Zm.FileSize));
        Finish(ZM_PROTOCOL);
        return false;
    }
    if (plat::_llseek(Zm.FileHandle, static_cast<plat::LONG>(position), plat::FILE_BEGIN) !=
        static_cast<plat::LONG>(position)) {
        Finish(ZM_DISK_READ);
        return false;
    }
    Zm.Position = static_cast<int32_t>(position);
    Zm.SinceAck = 0;
    Zm.State = ZM_ST_TX_SEND_DATA_HEADER;
    return true;
}

// The receiver asked to go back (ZRPOS).
bool Reposition(uint32_t position) {
    Zm.ErrorCount++;
    if (static_cast<int32_t>(position) == Zm.LastReposition) {
        Zm.Retries++;
        if (Zm.Retries > SHRINK_AFTER && Zm.TxSubpacket > MIN_SUBPACKET)
            Zm.TxSubpacket /= 2;
    } else {
        Zm.Retries = 0;
    }
    Zm.LastReposition = static_cast<int32_t>(position);
    // A line that damages data costs less with short subpackets: start small again.
    if (Zm.TxSubpacket > START_SUBPACKET)
        Zm.TxSubpacket = START_SUBPACKET;
    Zm.CleanSubpackets = 0;
    Trace(1, "receiver asked for %lu again", static_cast<unsigned long>(position));
    if (Zm.Retries > RETRY_LIMIT || Zm.ErrorCount > REPOSITION_LIMIT)
        return Fail(ZM_RETRIES);
    // What the system still holds of the old stream is of no use to the receiver now.
    SioTxClear(Zm.ActivePort);
    GoTo(position);
    return Zm.Done != 0;
}

void FileSkipped() {
    Trace(1, "receiver skipped %s", Zm.FileName);
    CloseFile();
    Zm.Skipped = 1;
    Zm.State = ZM_ST_TX_NEXT_FILE;
}

// What every wait for a header does first (ReadHeader), and a challenge answered with its
// own bytes. Returns the Got, or 0 when the session ended.
int Listen() {
    int got = ReadHeader();
    if (got != GOT_HEADER || Zm.RxType != ZCHALLENGE)
        return got;
    uint8_t header[4];
    std::memcpy(header, Zm.RxHeader, 4);
    PutHexHeader(ZACK, header);
    Flush();
    return GOT_NOTHING;
}

// A damaged header from the receiver: it is asked to say it again, as sz does.
bool AskAgain() {
    uint8_t header[4];
    Zeros(header);
    PutHexHeader(ZNAK, header);
    return Flush() != 0;
}

// A frame went unanswered for AnswerMs: true when it is to be sent again, false when the
// session ended.
bool Unanswered() {
    if (!WaitedLonger(Zm.AnswerMs))
        return false;
    if (++Zm.Retries > RETRY_LIMIT) {
        Finish(ZM_TIMED_OUT);
        return false;
    }
    Trace(1, "no answer in %s, again", zmStateName(Zm.State));
    StartWait();
    return true;
}

// Asks the receiver to escape its control characters too.
bool SendSinit() {
    uint8_t header[4];
    FlagsHeader(TESCCTL, 0, header);
    PutBinaryHeader(ZSINIT, header);
    uint8_t attention = 0;
    PutSubpacket(&attention, 1, ZCRCW, Zm.UseCrc32 != 0);
    Zm.PeerEscapesAll = 1;
    StartWait();
    Zm.State = ZM_ST_TX_AWAIT_SINIT_ACK;
    return Flush() == 0;
}

// ---- the states ------------------------------------------------------------------------------
bool Start() {
    Zm.EscapeAll = Zm.EscapeAllWanted;
    Zm.State = ZM_ST_TX_AWAIT_RINIT;
    return !SendRqinit();
}

// 'C' or NAK while ZRINIT is awaited (see the rules above): true when the receiver speaks
// XMODEM/YMODEM only.
bool XymodemReceiver() {
    if (Zm.XyStarts < (Zm.RqinitAgain ? 1 : XYMODEM_STARTS))
        return false;
    Zm.XyStarts = 0;
    if (!Zm.RqinitAgain) {
        Trace(1, "the receiver asks for XMODEM/YMODEM: ZRQINIT again");
        Zm.RqinitAgain = 1;
        Zm.RqinitAgainTime = plat::GetTickCount();
        SendRqinit();
        return false;
    }
    return Since(Zm.RqinitAgainTime) >= XYMODEM_GRACE_MS;
}

bool AwaitRinit() {
    int got = Listen();
    if (got == 0)
        return true;
    if (XymodemReceiver())
        return Fail(ZM_PEER_XYMODEM);
    if (Zm.Done)
        return true;
    if (got == GOT_HEADER && Zm.RxType == ZRINIT) {
        Zm.PeerFlags = Zm.RxHeader[ZF0];
        Zm.PeerBuffer = Zm.RxHeader[0] | (Zm.RxHeader[1] << 8);
        Zm.UseCrc32 = (Zm.PeerFlags & CANFC32) != 0;
        if (Zm.PeerFlags & ESCCTL)
            Zm.EscapeAll = 1;
        Trace(1, "receiver flags %02x, buffer %ld", Zm.PeerFlags, static_cast<long>(Zm.PeerBuffer));
        if (!Zm.EscapeAllWanted) {
            Zm.State = ZM_ST_TX_NEXT_FILE;
            return true;
        }
        Zm.Retries = 0;
        return !SendSinit();
    }
    if (Since(Zm.StartTime) >= START_LIMIT_MS)
        return Fail(ZM_NO_STARTUP);
    if (Since(Zm.LastSend) >= START_REPEAT_MS && !SendRqinit())
        return true;
    return got == GOT_NOTHING;
}

bool AwaitSinitAck() {
    int got = Listen();
    if (got == 0)
        return true;
    if (got == GOT_HEADER && Zm.RxType == ZACK) {
        Zm.State = ZM_ST_TX_NEXT_FILE;
        return true;
    }
    if (got == GOT_HEADER && Zm.RxType == ZRINIT) {
        if (++Zm.Retries > RETRY_LIMIT)
            return Fail(ZM_RETRIES);
        return !SendSinit();
    }
    if (Unanswered())
        return !SendSinit();
    return got == GOT_NOTHING;
}

bool AwaitFileAnswer() {
    int got = Listen();
    if (got == 0)
        return true;
    if (got == GOT_HEADER) {
        switch (Zm.RxType) {
            case ZRPOS:
                Zm.StartPosition = static_cast<int32_t>(HeaderPosition());
                Zm.Retries = 0;
                if (Zm.StartPosition > 0)
                    Trace(1, "receiver resumes at %ld", static_cast<long>(Zm.StartPosition));
                GoTo(HeaderPosition());
                return Zm.Done != 0;
            case ZSKIP:
                FileSkipped();
                return true;
            case ZCRC:
                Zm.CrcLength = HeaderPosition() == 0 ? Zm.FileSize : static_cast<int32_t>(HeaderPosition());
                if (Zm.CrcLength < 0 || Zm.CrcLength > Zm.FileSize) {
                    Trace(0, "!receiver asked for the check of %lu bytes, past the end",
                          static_cast<unsigned long>(HeaderPosition()));
                    return Fail(ZM_PROTOCOL);
                }
                if (!StartPrefixCrc(Zm.CrcLength, ZM_DISK_READ))
                    return true;
                Zm.State = ZM_ST_TX_FILE_CRC;
                return false;
            case ZRINIT:
            case ZNAK:
                if (++Zm.Retries > RETRY_LIMIT)
                    return Fail(ZM_RETRIES);
                return !SendFileOffer();
            case ZFIN:
                return Fail(ZM_PROTOCOL);
            default:
                break;
        }
    }
    if (got == GOT_BAD)
        return AskAgain();
    if (Unanswered())
        return !SendFileOffer();
    return got == GOT_NOTHING;
}

bool FileCrc() {
    int crc = ContinuePrefixCrc(ZM_DISK_READ);
    if (crc != 1)
        return crc != 0;
    uint8_t header[4];
    PositionHeader(Zm.Crc, header);
    PutBinaryHeader(ZCRC, header);
    StartWait();
    Zm.State = ZM_ST_TX_AWAIT_FILE_ANSWER;
    return Flush() != 0;
}

bool SendDataHeader() {
    uint8_t header[4];
    PositionHeader(static_cast<uint32_t>(Zm.Position), header);
    PutBinaryHeader(ZDATA, header);
    Zm.State = ZM_ST_TX_STREAM;
    return Flush() != 0;
}

// A header while the frame is ended (after ZCRCW or an interruption).
bool HandleAckStateHeader() {
    switch (Zm.RxType) {
        case ZACK:
            Zm.AckedPosition = static_cast<int32_t>(HeaderPosition());
            Zm.SinceAck = 0;
            Zm.Retries = 0;
            Zm.State = ZM_ST_TX_SEND_DATA_HEADER;
            return false;
        case ZRPOS:
            return Reposition(HeaderPosition());
        case ZSKIP:
            FileSkipped();
            return true;
        case ZFIN:
            return Fail(ZM_PROTOCOL);
        default:
            return false;
    }
}

// Input while we stream: what has arrived is read. False when it is noise (an XON, say: go on
// streaming); true when the receiver spoke (got says what) or the session ended.
bool ReceiverSpoke(int* got) {
    *got = Receive(EXPECT_HEADER, 0);
    return *got < 0 || *got == GOT_CANCEL || *got == GOT_HEADER || Zm.HdrPhase != 0 ||
           Zm.CanRun != 0;
}

bool SpokeWhileSending(int* got) { return InputWaiting() && ReceiverSpoke(got); }

// The receiver spoke while we streamed: end the frame, then act on what it says.
bool StreamBroken(int got) {
    if (got < 0)
        return true;
    if (got == GOT_CANCEL)
        return Fail(ZM_CANCELLED);
    PutSubpacket(nullptr, 0, ZCRCE, Zm.UseCrc32 != 0);
    if (Flush() != 0)
        return true;
    StartWait();
    Zm.State = ZM_ST_TX_AWAIT_ACK;
    return got == GOT_HEADER ? HandleAckStateHeader() : false;  // as if after the frame
}

// The size of the next subpacket: never past a receiver's buffer.
int SubpacketSize() {
    if (Zm.PeerBuffer > 0 && Zm.TxSubpacket > Zm.PeerBuffer)
        return Zm.PeerBuffer;
    return Zm.TxSubpacket;
}

// On a clean line the subpackets double up to the largest, so that their frames cost less
// (1024 bytes: 0.6 % of the characters; 8192: 0.07 %).
void Grow() {
    if (++Zm.CleanSubpackets < GROW_AFTER || Zm.TxSubpacket >= Zm.Subpacket)
        return;
    Zm.TxSubpacket = Zm.TxSubpacket * 2 < Zm.Subpacket ? Zm.TxSubpacket * 2 : Zm.Subpacket;
    Zm.CleanSubpackets = 0;
}

bool Stream() {
    for (int streamed = 0; streamed < STREAM_PER_CALL;) {
        int heard = 0;
        if (InputWaiting() && ReceiverSpoke(&heard))
            return StreamBroken(heard);
        int left = Zm.FileSize - Zm.Position;
        int want = left < SubpacketSize() ? left : SubpacketSize();
        unsigned got = want > 0 ? plat::_lread(Zm.FileHandle, Zm.Data, static_cast<unsigned>(want)) : 0;
        if (got != static_cast<unsigned>(want))
            return Fail(ZM_DISK_READ);
        bool last = want == left;
        bool full = Zm.PeerBuffer > 0 && Zm.SinceAck + want >= Zm.PeerBuffer;
        uint8_t end = last ? ZCRCE : full ? ZCRCW : ZCRCG;
        PutSubpacket(Zm.Data, want, end, Zm.UseCrc32 != 0);
        Zm.Position += want;
        Zm.SinceAck += want;
        streamed += want;
        if (last) {
            uint8_t header[4];
            PositionHeader(static_cast<uint32_t>(Zm.Position), header);
            PutBinaryHeader(ZEOF, header);
            Zm.Retries = 0;
            StartWait();
            Zm.State = ZM_ST_TX_AWAIT_EOF_ANSWER;
            return Flush() != 0;
        }
        // A long subpacket on a slow line takes seconds: a ZRPOS or a cancel is looked for
        // between its pieces, and the rest is dropped when one comes.
        int sent = FlushInPieces(SpokeWhileSending, &heard);
        if (sent < 0)
            return true;
        if (sent == 0) {  // the subpacket did not go: its place is where we are
            if (!GoTo(static_cast<uint32_t>(Zm.Position - want)))
                return true;
            return StreamBroken(heard);
        }
        Grow();
        if (full) {
            StartWait();
            Zm.State = ZM_ST_TX_AWAIT_ACK;
            return false;
        }
    }
    return true;
}

bool AwaitAck() {
    int got = Listen();
    if (got == 0)
        return true;
    if (got == GOT_HEADER)
        return HandleAckStateHeader();
    if (got == GOT_BAD)
        return AskAgain();
    if (Unanswered())
        Zm.State = ZM_ST_TX_SEND_DATA_HEADER;  // the receiver answers a wrong place with ZRPOS
    return got == GOT_NOTHING;
}

bool AwaitEofAnswer() {
    int got = Listen();
    if (got == 0)
        return true;
    if (got == GOT_HEADER) {
        switch (Zm.RxType) {
            case ZRINIT:
                Trace(1, "%s confirmed", Zm.FileName);
                CloseFile();
                Zm.FilesDone++;
                Zm.State = ZM_ST_TX_NEXT_FILE;
                return true;
            case ZRPOS:
                return Reposition(HeaderPosition());
            case ZSKIP:
                FileSkipped();
                return true;
            case ZNAK:
                StartWait();
                Zm.Retries++;
                break;
            case ZFIN:
                return Fail(ZM_PROTOCOL);
            default:
                return false;
        }
    }
    if (got == GOT_BAD)
        return AskAgain();
    if (Unanswered() || (got == GOT_HEADER && Zm.RxType == ZNAK)) {
        uint8_t header[4];
        PositionHeader(static_cast<uint32_t>(Zm.Position), header);
        PutBinaryHeader(ZEOF, header);
        return Flush() != 0;
    }
    return got == GOT_NOTHING;
}

bool AwaitFin() {
    int got = Listen();
    if (got == 0)
        return true;
    if (got == GOT_HEADER && Zm.RxType == ZFIN) {
        PutRaw('O');
        PutRaw('O');
        Flush();
        Finish(0);
        return true;
    }
    if (WaitedLonger(Zm.AnswerMs)) {
        if (Zm.FinTries >= FIN_TRIES) {
            Trace(1, "no answer to ZFIN; every file was confirmed");
            Finish(0);
            return true;
        }
        SendFin();
    }
    return got == GOT_NOTHING;
}

}  // namespace

int OfferFile(const char* name, uint32_t mtime, uint32_t mode) {
    if (name == nullptr) {
        SendFin();
        return 0;
    }
    size_t length = std::strlen(name);
    if (length == 0 || length >= static_cast<size_t>(NAME_SIZE))
        return ZM_CANNOT_OPEN;
    plat::HFILE handle = plat::_lopen(name, plat::OF_READ | plat::OF_SHARE_DENY_WRITE);
    if (handle <= 0)
        return ZM_CANNOT_OPEN;
    plat::LONG size = plat::_llseek(handle, 0, plat::FILE_END);
    if (size < 0 || plat::_llseek(handle, 0, plat::FILE_BEGIN) != 0) {
        plat::_lclose(handle);
        return ZM_CANNOT_OPEN;
    }
    Zm.FileHandle = handle;
    std::memcpy(Zm.FileName, name, length + 1);
    Zm.FileSize = static_cast<int32_t>(size);
    Zm.FileTime = mtime;
    Zm.FileMode = mode;
    Zm.Position = Zm.AckedPosition = Zm.StartPosition = 0;
    Zm.SinceAck = Zm.ErrorCount = Zm.Retries = 0;
    Zm.LastReposition = -1;
    Zm.TxSubpacket = Zm.Subpacket < START_SUBPACKET ? Zm.Subpacket : START_SUBPACKET;
    Zm.CleanSubpackets = 0;
    Zm.Skipped = 0;
    Trace(1, "offering %s, %ld bytes", Zm.FileName, static_cast<long>(size));
    Zm.State = ZM_ST_TX_SEND_FILE;
    return 0;
}

bool RunTransmitState() {
    switch (Zm.State) {
        case ZM_ST_TX_START: return Start();
        case ZM_ST_TX_AWAIT_RINIT: return AwaitRinit();
        case ZM_ST_TX_AWAIT_SINIT_ACK: return AwaitSinitAck();
        case ZM_ST_TX_NEXT_FILE: return true;  // the application answers with zmOfferFile
        case ZM_ST_TX_SEND_FILE: return !SendFileOffer();
        case ZM_ST_TX_AWAIT_FILE_ANSWER: return AwaitFileAnswer();
        case ZM_ST_TX_FILE_CRC: return FileCrc();
        case ZM_ST_TX_SEND_DATA_HEADER: return SendDataHeader();
        case ZM_ST_TX_STREAM: return Stream();
        case ZM_ST_TX_AWAIT_ACK: return AwaitAck();
        case ZM_ST_TX_AWAIT_EOF_ANSWER: return AwaitEofAnswer();
        case ZM_ST_TX_AWAIT_FIN: return AwaitFin();
        default:
            Trace(0, "!bad state %d", Zm.State);
            return Fail(ZM_INTERNAL);
    }
}

}  // namespace zm
