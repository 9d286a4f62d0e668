// The receiver: the states 501 to 510, zmAcceptFile and zmSkipFile.
//
// ZRINIT says what we take (full duplex, CRC-32, a window when one was set, every control
// character escaped when asked); each ZFILE is offered to the application, which accepts it
// (from 0, or from the length of a partial file) or skips it; data is taken in order only, and
// whatever breaks the order is answered with ZRPOS at the place we have. The protocol leaves
// some cases open; this receiver settles them as follows:
//   - the name offered is never used as it comes: the part after the last '/', '\' or ':' is
//     taken, each control character in it becomes '_', and a name that is then empty, "." or
//     ".." or too long is skipped; the application sees whether the name was changed;
//   - data is written only at the place we have: a ZDATA or ZEOF for another place is answered
//     with ZRPOS, so no file gets a hole and nothing is written before or past what arrived;
//   - the offered length is the sender's word only (progress, the size limit); the file ends
//     where ZEOF says, once every byte before it has arrived;
//   - a file that passes the size limit (ZM_SET_MAX_SIZE, or 2 GiB) ends the session;
//   - a damaged subpacket, garbage or a silence of AnswerMs asks again with ZRPOS; RETRY_LIMIT
//     times in a row without a good subpacket end the session. What arrives after a ZRPOS and
//     before the sender's new ZDATA is the rest of the old stream: a damaged header or a ZEOF
//     past our place in it is answered only once the line has been quiet for RESYNC_QUIET_MS
//     (the sender then waits) or GARBAGE_LIMIT characters have passed (it did not hear us), so
//     that one error does not make the sender start over several times;
//   - the first wait for a sender has no limit; once a sender has been heard, RETRY_LIMIT
//     silences in a row end the session;
//   - a resume (zmAcceptFile with an offset) asks the sender for the CRC-32 of that prefix
//     when asked to and starts from 0 when it differs or cannot be had;
//   - ZCOMMAND (run a command here) is refused by ending the session.
#include <cstdio>
#include <cstring>

#include "session.h"

namespace zm {

namespace {

const int32_t LARGEST_FILE = 0x7FFFFFFF;
const int PEER_CRC_TRIES = 3;

bool Send(uint8_t type, uint32_t position) {
    uint8_t header[4];
    PositionHeader(position, header);
    PutHexHeader(type, header);
    return Flush() == 0;
}

bool SendRinit() {
    uint8_t header[4];
    uint8_t flags = CANFDX | CANOVIO | CANFC32;
    if (Zm.EscapeAll)
        flags |= ESCCTL;
    FlagsHeader(flags, 0, header);
    header[0] = static_cast<uint8_t>(Zm.Window);
    header[1] = static_cast<uint8_t>(Zm.Window >> 8);
    PutHexHeader(ZRINIT, header);
    Zm.LastSend = plat::GetTickCount();
    StartWait();
    return Flush() == 0;
}

// Asks for the data from the place we have.
bool SendRpos() {
    StartWait();
    Zm.Complaint = 0;
    Zm.State = ZM_ST_RX_AWAIT_DATA;
    return Send(ZRPOS, static_cast<uint32_t>(Zm.Position));
}

// An error without progress: ask again, or give up after RETRY_LIMIT in a row.
bool Retry(int code) {
    if (++Zm.Retries > RETRY_LIMIT)
        return Fail(code);
    return !SendRpos();
}

// Reads a header (ReadHeader); a sender is heard, and a command ends the session. The Got, or
// 0 when the session ended.
int Listen() {
    int got = ReadHeader();
    if (got != GOT_HEADER)
        return got;
    Zm.SessionBegun = 1;
    if (Zm.RxType == ZCOMMAND) {
        Trace(0, "!the sender asked to run a command here; refused");
        Finish(ZM_PROTOCOL);
        return 0;
    }
    return got;
}

// ---- the offer --------------------------------------------------------------------------------
bool IsControl(uint8_t c) { return c < 0x20 || c == 0x7F; }

// The local name from the name offered (see the rules above). False when it is unusable.
bool MakeLocalName() {
    const char* offered = Zm.OfferedName;
    const char* base = offered;
    for (const char* p = offered; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\' || *p == ':')
            base = p + 1;
    size_t length = std::strlen(base);
    Zm.FileName[0] = '\0';
    if (length == 0 || length >= static_cast<size_t>(NAME_SIZE) || std::strcmp(base, ".") == 0 ||
        std::strcmp(base, "..") == 0)
        return false;
    for (size_t i = 0; i <= length; ++i) {
        uint8_t c = static_cast<uint8_t>(base[i]);
        Zm.FileName[i] = c != 0 && IsControl(c) ? '_' : static_cast<char>(c);
    }
    Zm.NameChanged = std::strcmp(Zm.FileName, offered) != 0;
    return true;
}

// Reads a number in the given base from the offer's text; false when none is there.
bool ReadNumber(const char*& p, const char* end, int base, uint64_t& value) {
    while (p < end && *p == ' ')
        ++p;
    bool digits = false;
    value = 0;
    while (p < end && *p >= '0' && *p < '0' + (base == 8 ? 8 : 10)) {
        if (value < (1ull << 40))
            value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(*p - '0');
        digits = true;
        ++p;
    }
    return digits;
}

// The subpacket of a ZFILE: name, NUL, then "length mtime mode ..." (each optional).
void ReadOffer() {
    int n = Zm.DataLength;
    Zm.Data[n] = 0;
    const char* text = reinterpret_cast<const char*>(Zm.Data);
    size_t nameLength = strnlen(text, static_cast<size_t>(n));
    size_t kept = nameLength < static_cast<size_t>(OFFERED_SIZE) ? nameLength : OFFERED_SIZE - 1;
    std::memcpy(Zm.OfferedName, text, kept);
    Zm.OfferedName[kept] = '\0';
    const char* p = text + (nameLength < static_cast<size_t>(n) ? nameLength + 1 : n);
    const char* end = text + n;
    uint64_t value = 0;
    Zm.FileSize = -1;
    Zm.FileTime = 0;
    Zm.FileMode = 0;
    if (ReadNumber(p, end, 10, value))
        Zm.FileSize = value <= static_cast<uint64_t>(LARGEST_FILE) ? static_cast<int32_t>(value) : -1;
    if (ReadNumber(p, end, 8, value) && value <= 0xFFFFFFFFull)
        Zm.FileTime = static_cast<uint32_t>(value);
    if (ReadNumber(p, end, 8, value) && value <= 0xFFFFFFull)
        Zm.FileMode = static_cast<uint32_t>(value);
}

// ---- the states ------------------------------------------------------------------------------
bool Start() {
    Zm.EscapeAll = Zm.EscapeAllWanted;
    Zm.PeerEscapesAll = Zm.EscapeAllWanted;
    Zm.State = ZM_ST_RX_AWAIT_FILE;
    return !SendRinit();
}

bool AwaitFile() {
    int got = Listen();
    if (got == 0)
        return true;
    if (got == GOT_HEADER) {
        switch (Zm.RxType) {
            case ZRQINIT:
            case ZEOF:  // the end of a file skipped: go on
            case ZNAK:
                return !SendRinit();
            case ZSINIT:
                if (Zm.RxHeader[ZF0] & TESCCTL)
                    Zm.EscapeAll = 1;
                ResetDataReader();
                StartWait();
                Zm.State = ZM_ST_RX_SINIT_DATA;
                return false;
            case ZFILE:
                Zm.ResumeAsked = Zm.RxHeader[ZF0] == ZCRESUM;
                ResetDataReader();
                StartWait();
                Zm.State = ZM_ST_RX_FILE_INFO;
                return false;
            case ZFIN:
                StartWait();
                Zm.Retries = 0;  // counts the 'O's of "OO" now
                Zm.State = ZM_ST_RX_AWAIT_OO;
                return !Send(ZFIN, 0);
            default:
                return false;
        }
    }
    // Until a sender is heard the wait has no end; ZRINIT is repeated for one that starts late.
    plat::DWORD repeat = Zm.SessionBegun ? Zm.AnswerMs : START_REPEAT_MS;
    if (Since(Zm.LastSend) >= repeat) {
        if (Zm.SessionBegun && ++Zm.Retries > RETRY_LIMIT)
            return Fail(ZM_TIMED_OUT);
        return !SendRinit();
    }
    return got == GOT_NOTHING;
}

bool SinitData() {
    int got = ReadData();
    if (got == 0)
        return true;
    if (got == GOT_DATA || got == GOT_BAD || WaitedLonger(Zm.AnswerMs)) {
        ResetDataReader();
        Zm.State = ZM_ST_RX_AWAIT_FILE;
        return got == GOT_DATA ? !Send(ZACK, 1) : !Send(ZNAK, 0);
    }
    return true;
}

bool FileInfo() {
    int got = ReadData();
    if (got == 0)
        return true;
    if (got == GOT_BAD || (got == GOT_NOTHING && WaitedLonger(Zm.AnswerMs))) {
        ResetDataReader();
        Zm.State = Zm.FileHandle > 0 ? ZM_ST_RX_AWAIT_DATA : ZM_ST_RX_AWAIT_FILE;
        return !Send(ZNAK, 0);
    }
    if (got != GOT_DATA)
        return true;
    if (Zm.FileHandle > 0) {  // the offer again: our ZRPOS was lost
        ResetDataReader();
        return !SendRpos();
    }
    ReadOffer();
    ResetDataReader();
    Zm.Position = Zm.StartPosition = 0;
    Zm.ErrorCount = 0;
    Zm.Retries = 0;
    if (!MakeLocalName()) {
        Trace(0, "!the name offered cannot be used; file skipped");
        SkipFile();
        return true;
    }
    if (Zm.MaxBytes >= 0 && Zm.FileSize > Zm.MaxBytes) {
        Trace(0, "!%s is larger than the limit; skipped", Zm.FileName);
        SkipFile();
        return true;
    }
    Trace(1, "offered %s, %ld bytes", Zm.FileName, static_cast<long>(Zm.FileSize));
    Zm.State = ZM_ST_RX_FILE_OFFERED;
    return true;  // the application answers with zmAcceptFile or zmSkipFile
}

bool PrefixCrc() {
    int crc = ContinuePrefixCrc(ZM_DISK_WRITE);
    if (crc != 1)
        return crc != 0;
    Zm.Retries = 0;
    StartWait();
    Zm.State = ZM_ST_RX_AWAIT_PEER_CRC;
    return !Send(ZCRC, static_cast<uint32_t>(Zm.CrcLength));
}

// Resumes at the end of the prefix, or starts again from 0.
bool ResumeOrRestart(bool resume) {
    if (resume) {
        if (plat::_llseek(Zm.FileHandle, Zm.CrcLength, plat::FILE_BEGIN) != Zm.CrcLength)
            return Fail(ZM_DISK_WRITE);
        Zm.Position = Zm.StartPosition = Zm.CrcLength;
        Trace(1, "%s resumes at %ld", Zm.FileName, static_cast<long>(Zm.Position));
    } else {
        CloseFile();
        Zm.FileHandle = plat::_lcreat(Zm.FileName, 0);  // emptied: taken from the start
        if (Zm.FileHandle <= 0) {
            Zm.FileHandle = 0;
            return Fail(ZM_CANNOT_OPEN);
        }
        Zm.Position = Zm.StartPosition = 0;
        Trace(0, "!%s: the part here differs from the sender's; taken from the start", Zm.FileName);
    }
    Zm.Retries = 0;
    return !SendRpos();
}

bool AwaitPeerCrc() {
    int got = Listen();
    if (got == 0)
        return true;
    if (got == GOT_HEADER && Zm.RxType == ZCRC)
        return ResumeOrRestart(HeaderPosition() == Zm.Crc);
    bool again = (got == GOT_HEADER && (Zm.RxType == ZNAK || Zm.RxType == ZFILE)) ||
                 WaitedLonger(Zm.AnswerMs);
    if (again) {
        if (++Zm.Retries > PEER_CRC_TRIES)
            return ResumeOrRestart(false);  // no check to be had: nothing is taken on trust
        if (Zm.RxType == ZFILE)
            Zm.State = ZM_ST_RX_AWAIT_PEER_CRC;
        StartWait();
        return !Send(ZCRC, static_cast<uint32_t>(Zm.CrcLength));
    }
    return got == GOT_NOTHING;
}

void FileComplete() {
    if (Zm.FileTime > 0)
        plat::SetFileWriteTime(Zm.FileHandle, Zm.FileTime);
    Trace(1, "%s received, %ld bytes", Zm.FileName, static_cast<long>(Zm.Position));
    CloseFile();
    Zm.FilesDone++;
    Zm.Retries = 0;
    Zm.State = ZM_ST_RX_AWAIT_FILE;
}

bool AwaitData() {
    int got = Listen();
    if (got == 0)
        return true;
    if (got == GOT_HEADER) {
        uint32_t position = HeaderPosition();
        switch (Zm.RxType) {
            case ZDATA:
                if (position != static_cast<uint32_t>(Zm.Position))
                    return Retry(ZM_RETRIES);
                Zm.Complaint = 0;
                ResetDataReader();
                StartWait();
                Zm.State = ZM_ST_RX_DATA;
                return false;
            case ZEOF:
                if (position == static_cast<uint32_t>(Zm.Position)) {
                    FileComplete();
                    SendRinit();
                    return true;
                }
                if (position > static_cast<uint32_t>(Zm.Position))
                    Zm.Complaint = 1;
                return false;
            case ZFILE:
                ResetDataReader();
                StartWait();
                Zm.State = ZM_ST_RX_FILE_INFO;  // read it, then ask for our place again
                return false;
            case ZNAK:
                return Retry(ZM_RETRIES);
            case ZFIN:
                Trace(0, "!the sender ended the session with %s incomplete", Zm.FileName);
                return Fail(ZM_PROTOCOL);
            default:
                return false;
        }
    }
    if (got == GOT_BAD)
        Zm.Complaint = 1;
    if (got == GOT_GARBAGE || (Zm.Complaint && Since(Zm.LastInput) >= RESYNC_QUIET_MS))
        return Retry(ZM_RETRIES);
    if (WaitedLonger(Zm.AnswerMs))
        return Retry(ZM_TIMED_OUT);
    return got == GOT_NOTHING;
}

bool TakeData() {
    int got = ReadData();
    if (got == 0)
        return true;
    if (got == GOT_BAD) {
        Zm.ErrorCount++;
        Trace(1, "damaged subpacket at %ld", static_cast<long>(Zm.Position));
        DropInput();  // what follows belongs to the damaged frame
        ResetHeaderReader();
        return Retry(ZM_RETRIES);
    }
    if (got != GOT_DATA) {
        if (WaitedLonger(Zm.AnswerMs))
            return Retry(ZM_TIMED_OUT);
        return true;
    }
    int n = Zm.DataLength;
    int64_t after = static_cast<int64_t>(Zm.Position) + n;
    if (after > LARGEST_FILE || (Zm.MaxBytes >= 0 && after > Zm.MaxBytes)) {
        Trace(0, "!%s passes the size limit", Zm.FileName);
        return Fail(ZM_TOO_LARGE);
    }
    if (n > 0 && plat::_lwrite(Zm.FileHandle, Zm.Data, static_cast<unsigned>(n)) != static_cast<unsigned>(n))
        return Fail(ZM_DISK_WRITE);
    Zm.Position += n;
    Zm.Retries = 0;
    ResetDataReader();
    StartWait();
    switch (Zm.FrameEnd) {
        case ZCRCQ:
            return !Send(ZACK, static_cast<uint32_t>(Zm.Position));
        case ZCRCW:
            Zm.State = ZM_ST_RX_AWAIT_DATA;
            return !Send(ZACK, static_cast<uint32_t>(Zm.Position));
        case ZCRCE:
            Zm.State = ZM_ST_RX_AWAIT_DATA;
            return false;
        default:
            return false;
    }
}

bool AwaitOO() {
    uint8_t c = 0;
    for (int seen = 0; seen < 64;) {
        int r = TakeChar(&c);
        if (r < 0)
            return true;
        if (r == 0)
            break;
        ++seen;
        if (c == 'O' && ++Zm.Retries == 2)
            return Finish(0), true;
    }
    if (WaitedLonger(OO_WAIT_MS)) {
        Finish(0);
        return true;
    }
    plat::WaitForInput(STEP_WAIT_MS / 4);
    return true;
}

}  // namespace

int AcceptFile(int offset, bool checkPrefix) {
    if (offset > 0) {
        plat::HFILE handle = plat::_lopen(Zm.FileName, plat::OF_READWRITE | plat::OF_SHARE_EXCLUSIVE);
        plat::LONG length = handle > 0 ? plat::_llseek(handle, 0, plat::FILE_END) : -1;
        if (handle > 0 && length == offset) {
            Zm.FileHandle = handle;
            Zm.CrcLength = offset;
            if (!checkPrefix)
                return ResumeOrRestart(true), 0;
            if (StartPrefixCrc(offset, ZM_DISK_WRITE))
                Zm.State = ZM_ST_RX_PREFIX_CRC;
            return 0;
        }
        if (handle > 0)
            plat::_lclose(handle);
        offset = 0;
    }
    plat::HFILE handle = plat::_lcreat(Zm.FileName, 0);
    if (handle <= 0) {
        SkipFile();
        return ZM_CANNOT_OPEN;
    }
    Zm.FileHandle = handle;
    Zm.Position = Zm.StartPosition = 0;
    SendRpos();
    return 0;
}

int SkipFile() {
    Zm.State = ZM_ST_RX_AWAIT_FILE;
    Zm.FileName[0] = '\0';
    Send(ZSKIP, 0);
    return 0;
}

bool RunReceiveState() {
    switch (Zm.State) {
        case ZM_ST_RX_START: return Start();
        case ZM_ST_RX_AWAIT_FILE: return AwaitFile();
        case ZM_ST_RX_FILE_INFO: return FileInfo();
        case ZM_ST_RX_SINIT_DATA: return SinitData();
        case ZM_ST_RX_FILE_OFFERED: return true;  // the application answers
        case ZM_ST_RX_PREFIX_CRC: return PrefixCrc();
        case ZM_ST_RX_AWAIT_PEER_CRC: return AwaitPeerCrc();
        case ZM_ST_RX_AWAIT_DATA: return AwaitData();
        case ZM_ST_RX_DATA: return TakeData();
        case ZM_ST_RX_AWAIT_OO: return AwaitOO();
        default:
            Trace(0, "!bad state %d", Zm.State);
            return Fail(ZM_INTERNAL);
    }
}

}  // namespace zm
