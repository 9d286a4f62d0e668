// The record itself, the entry points that work on it directly (acquire, release, trace level,
// parameters, names, messages, abort, starts), the texts of codes and states, and Finish,
// through which every session ends.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "message_ring.h"
#include "session.h"

namespace zm {

// Value-initialising zeroes the whole record, then the fields whose idle value is not zero are
// set. ActivePort needs -1 because zmAcquire accepts 0 as a port.
ZmSession Zm = [] {
    ZmSession s{};
    s.ActivePort = -1;
    s.Subpacket = DEFAULT_SUBPACKET;
    s.AnswerMs = DEFAULT_ANSWER_MS;
    s.MaxBytes = -1;
    return s;
}();

namespace {

// Zeroes the bytes from State to the end of the record, so a field's place in the struct decides
// whether it outlives a start: what is declared before State keeps its value. Fields in the
// cleared range must be plain data for which all zero bytes are a valid start.
void ClearSessionFields() {
    uint8_t* first = reinterpret_cast<uint8_t*>(&Zm.State);
    uint8_t* end = reinterpret_cast<uint8_t*>(&Zm) + sizeof(Zm);
    std::memset(first, 0, static_cast<size_t>(end - first));
}

struct CodeText {
    int code;
    const char* name;
    const char* text;
};

const CodeText CODE_TEXTS[] = {
    {ZM_ALREADY_ACTIVE, "ZM_ALREADY_ACTIVE", "a port is acquired already"},
    {ZM_NOT_ACTIVE, "ZM_NOT_ACTIVE", "port not active"},
    {ZM_CANNOT_OPEN, "ZM_CANNOT_OPEN", "cannot open or create the file"},
    {ZM_DISK_READ, "ZM_DISK_READ", "the file could not be read"},
    {ZM_DISK_WRITE, "ZM_DISK_WRITE", "the received file could not be written"},
    {ZM_NO_STARTUP, "ZM_NO_STARTUP", "no ZMODEM receiver answered"},
    {ZM_CANCELLED, "ZM_CANCELLED", "cancelled by the other end"},
    {ZM_RETRIES, "ZM_RETRIES", "too many errors without progress"},
    {ZM_TIMED_OUT, "ZM_TIMED_OUT", "the other end stopped answering"},
    {ZM_ABORTED, "ZM_ABORTED", "aborted by user"},
    {ZM_PROTOCOL, "ZM_PROTOCOL", "the other end broke the protocol"},
    {ZM_PEER_XYMODEM, "ZM_PEER_XYMODEM", "the receiver speaks XMODEM/YMODEM, not ZMODEM"},
    {ZM_TOO_LARGE, "ZM_TOO_LARGE", "the file passed the size limit"},
    {ZM_INTERNAL, "ZM_INTERNAL", "internal error"},
    {ZM_PEER_FILE_ERROR, "ZM_PEER_FILE_ERROR", "the other end could not use its file"},
    {ZM_BAD_CALL, "ZM_BAD_CALL", "call out of turn"},
};

// Codes without a row, such as those of the serial layer, give nullptr, so each caller needs its
// own fallback.
const CodeText* FindCode(int code) {
    for (const CodeText& c : CODE_TEXTS)
        if (c.code == code)
            return &c;
    return nullptr;
}

struct StateText {
    int state;
    const char* name;
};

// A state without a row here shows as "?" in traces and error messages.
const StateText STATE_NAMES[] = {
    {ZM_ST_IDLE, "IDLE"},
    {ZM_ST_TX_START, "TX_START"},
    {ZM_ST_TX_AWAIT_RINIT, "TX_AWAIT_RINIT"},
    {ZM_ST_TX_AWAIT_SINIT_ACK, "TX_AWAIT_SINIT_ACK"},
    {ZM_ST_TX_NEXT_FILE, "TX_NEXT_FILE"},
    {ZM_ST_TX_SEND_FILE, "TX_SEND_FILE"},
    {ZM_ST_TX_AWAIT_FILE_ANSWER, "TX_AWAIT_FILE_ANSWER"},
    {ZM_ST_TX_FILE_CRC, "TX_FILE_CRC"},
    {ZM_ST_TX_SEND_DATA_HEADER, "TX_SEND_DATA_HEADER"},
    {ZM_ST_TX_STREAM, "TX_STREAM"},
    {ZM_ST_TX_AWAIT_ACK, "TX_AWAIT_ACK"},
    {ZM_ST_TX_AWAIT_EOF_ANSWER, "TX_AWAIT_EOF_ANSWER"},
    {ZM_ST_TX_AWAIT_FIN, "TX_AWAIT_FIN"},
    {ZM_ST_RX_START, "RX_START"},
    {ZM_ST_RX_AWAIT_FILE, "RX_AWAIT_FILE"},
    {ZM_ST_RX_FILE_INFO, "RX_FILE_INFO"},
    {ZM_ST_RX_SINIT_DATA, "RX_SINIT_DATA"},
    {ZM_ST_RX_FILE_OFFERED, "RX_FILE_OFFERED"},
    {ZM_ST_RX_PREFIX_CRC, "RX_PREFIX_CRC"},
    {ZM_ST_RX_AWAIT_PEER_CRC, "RX_AWAIT_PEER_CRC"},
    {ZM_ST_RX_AWAIT_DATA, "RX_AWAIT_DATA"},
    {ZM_ST_RX_DATA, "RX_DATA"},
    {ZM_ST_RX_AWAIT_OO, "RX_AWAIT_OO"},
};

// Copies text into buffer of size bytes, cut and terminated; returns the length copied.
int CopyOut(char* buffer, int size, const char* text) {
    if (buffer == nullptr || size <= 0)
        return 0;
    // One byte is kept for the terminator: "README" into a buffer of 5 gives "READ" and returns 4,
    // and a size of 1 gives just the terminator.
    int n = 0;
    while (n < size - 1 && text[n] != '\0') {
        buffer[n] = text[n];
        ++n;
    }
    buffer[n] = '\0';
    return n;
}

// The first test matters when no port is held: ActivePort is then -1, and a caller passing -1
// would otherwise match.
bool Mine(int port) { return Zm.ActivePort >= 0 && port == Zm.ActivePort; }

// Common start of both directions. The file is closed before the fields are cleared, since
// clearing could wipe a handle that is still open. A session still running is dropped without a
// cancel to the other end.
void Begin(int state, bool sending) {
    CloseFile();
    ClearSessionFields();
    Zm.State = state;
    Zm.Sending = sending ? 1 : 0;
    Zm.FileSize = -1;
    // Differs from the start state, so that zmDriver traces the first state too.
    Zm.TracedState = -1;
    Zm.StartTime = plat::GetTickCount();
    ResetHeaderReader();
    ResetDataReader();
}

}  // namespace

// Trace and Finish both write through this slot, and neither may put more than MSG_SIZE bytes
// there.
char* NextMessageSlot() { return plat::NextMessageSlot(Zm.MessageRing, Zm.MsgFirst, Zm.MsgCount); }

// Formats in two steps, first the caller's text (cut at 199 characters), then the port prefix,
// where port 0 reads COM1. Levels above DebugLevel return before any formatting.
void Trace(int level, const char* format, ...) {
    if (level > Zm.DebugLevel)
        return;
    char text[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    plat::FormatText(NextMessageSlot(), MSG_SIZE, "COM%d: %s", Zm.ActivePort + 1, text);
}

// Zeroing the handle makes a second call harmless, so Begin, Finish and zmAbort can call this
// whether or not a file is open.
void CloseFile() {
    if (Zm.FileHandle > 0)
        plat::_lclose(Zm.FileHandle);
    Zm.FileHandle = 0;
}

// Returns the code it was given, so that a reader such as Receive can end the session and pass the
// failure up in one statement. Zero is success: no cancel goes out and no message is written.
int Finish(int code) {
    Zm.ResultCode = code;
    Zm.Done = 1;
    // Saved before State turns idle, because the message below names the state in which the
    // session failed.
    int state = Zm.State;
    Zm.State = ZM_ST_IDLE;
    // The other side hears of a failure (unless the port itself is gone or it cancelled).
    if (code != 0 && code <= SIO_NO_DATA && code != ZM_CANCELLED)
        SendCancel();
    CloseFile();
    if (code != 0) {
        const CodeText* c = FindCode(code);
        // Written whatever the trace level is; the leading "!" sets it apart from trace lines.
        plat::FormatText(NextMessageSlot(), MSG_SIZE, "!COM%d: ERROR %d (%s) in %s",
                         Zm.ActivePort + 1, code, c != nullptr ? c->text : "serial error",
                         zmStateName(state));
    }
    return code;
}

// The true is what zmDriver takes from a state handler as the end of the call.
bool Fail(int code) {
    Finish(code);
    return true;
}

}  // namespace zm

using namespace zm;

extern "C" {

// Only one port can be held at a time. Just ActivePort changes here, so results of an earlier
// session stay readable until the next start.
int zmAcquire(int port) {
    if (Zm.ActivePort >= 0)
        return ZM_ALREADY_ACTIVE;
    if (port < 0 || port >= SIO_MAX_PORTS)
        return SIO_BAD_PORT_ID;
    Zm.ActivePort = port;
    return 0;
}

int zmRelease(int port) {
    if (!Mine(port))
        return ZM_NOT_ACTIVE;
    // The abort must come while ActivePort still names the port: zmAbort checks it and SendCancel
    // writes to it.
    if (!Zm.Done && Zm.State != ZM_ST_IDLE)
        zmAbort(port);
    Zm.ActivePort = -1;
    return 0;
}

// Needs no port, and clamps instead of refusing: 7 becomes 3 and -2 becomes 0. Returns the level
// now in force.
int zmDebug(int level) {
    Zm.DebugLevel = level < 0 ? 0 : level > 3 ? 3 : level;
    return Zm.DebugLevel;
}

// Also works after a session has ended, as Finish leaves these fields alone until the next start
// clears them. An unknown selector gives -1, which is also the file size until one is set.
int zmGetParameter(int port, int selector) {
    if (!Mine(port))
        return ZM_NOT_ACTIVE;
    switch (selector) {
        case ZM_GET_RESULT: return Zm.ResultCode;
        case ZM_GET_STATE: return Zm.State;
        case ZM_GET_FILE_SIZE: return Zm.FileSize;
        case ZM_GET_POSITION: return Zm.Position;
        case ZM_GET_ERROR_COUNT: return Zm.ErrorCount;
        case ZM_GET_FILE_TIME: return static_cast<int>(Zm.FileTime);
        case ZM_GET_FILE_MODE: return static_cast<int>(Zm.FileMode);
        case ZM_GET_FILES_DONE: return Zm.FilesDone;
        case ZM_GET_RX_COUNT: return Zm.RxCount;
        case ZM_GET_TX_COUNT: return Zm.TxCount;
        case ZM_GET_SKIPPED: return Zm.Skipped;
        case ZM_GET_START_POSITION: return Zm.StartPosition;
        case ZM_GET_NAME_CHANGED: return Zm.NameChanged;
        case ZM_GET_PEER_FLAGS: return Zm.PeerFlags;
        case ZM_GET_RESUME_ASKED: return Zm.ResumeAsked;
        default: return -1;
    }
}

// A value out of range gives SIO_RANGE and leaves the old setting; otherwise the value stored
// comes back, with switches reduced to 0 or 1.
int zmSetParameter(int port, int selector, int value) {
    if (!Mine(port))
        return ZM_NOT_ACTIVE;
    switch (selector) {
        case ZM_SET_ESCAPE_ALL: Zm.EscapeAllWanted = value != 0; return Zm.EscapeAllWanted;
        case ZM_SET_WINDOW:
            if (value < 0 || value > 0xFFFF)
                return SIO_RANGE;
            return Zm.Window = value;
        case ZM_SET_SUBPACKET:
            if (value < 32 || value > MAX_DATA)
                return SIO_RANGE;
            return Zm.Subpacket = value;
        case ZM_SET_MAX_SIZE:
            // -1, the initial value, is the one negative accepted.
            if (value < -1)
                return SIO_RANGE;
            return Zm.MaxBytes = value;
        case ZM_SET_RESUME: Zm.ResumeWanted = value != 0; return Zm.ResumeWanted;
        case ZM_SET_TIMEOUT_SECS:
            if (value < 1 || value > 60)
                return SIO_RANGE;
            // Kept in milliseconds but returned in seconds: 10 stores 10000 and returns 10.
            Zm.AnswerMs = static_cast<plat::DWORD>(value) * 1000u;
            return value;
        default: return -1;
    }
}

int zmGetFileName(char* buffer, int size) { return CopyOut(buffer, size, Zm.FileName); }

int zmGetOfferedName(char* buffer, int size) { return CopyOut(buffer, size, Zm.OfferedName); }

// The return value says whether there was a message, not how long it is; one that does not fit is
// cut to size - 1 characters.
int zmGetMessage(char* buffer, int size) {
    const char* text = plat::TakeOldestMessage(Zm.MessageRing, Zm.MsgFirst, Zm.MsgCount);
    if (text == nullptr)
        return 0;
    CopyOut(buffer, size, text);
    return 1;
}

// Ends the session itself instead of calling Finish, so the result is ZM_ABORTED but no error line
// is added to the messages. With nothing running it returns 0 and sends nothing, so repeating it
// is harmless.
int zmAbort(int port) {
    if (!Mine(port))
        return ZM_NOT_ACTIVE;
    if (Zm.Done || Zm.State == ZM_ST_IDLE)
        return 0;
    SendCancel();
    Zm.ResultCode = ZM_ABORTED;
    Zm.Done = 1;
    Zm.State = ZM_ST_IDLE;
    CloseFile();
    return 0;
}

// Only sets up the record; nothing is sent until zmDriver runs the first state.
int zmStartTx(int port) {
    if (!Mine(port))
        return ZM_NOT_ACTIVE;
    Begin(ZM_ST_TX_START, true);
    return 1;
}

int zmStartRx(int port) {
    if (!Mine(port))
        return ZM_NOT_ACTIVE;
    Begin(ZM_ST_RX_START, false);
    return 1;
}

int zmOfferFile(int port, const char* name, unsigned int mtime, unsigned int mode) {
    if (!Mine(port))
        return ZM_NOT_ACTIVE;
    // A file can be offered only while the machine stands between files; at other times the call
    // is refused and the session goes on unchanged.
    if (Zm.State != ZM_ST_TX_NEXT_FILE)
        return ZM_BAD_CALL;
    return OfferFile(name, mtime, mode);
}

int zmAcceptFile(int port, int offset, int checkPrefix) {
    if (!Mine(port))
        return ZM_NOT_ACTIVE;
    // A negative offset is refused with the same code as a call in the wrong state, and the offer
    // stays open.
    if (Zm.State != ZM_ST_RX_FILE_OFFERED || offset < 0)
        return ZM_BAD_CALL;
    return AcceptFile(offset, checkPrefix != 0);
}

int zmSkipFile(int port) {
    if (!Mine(port))
        return ZM_NOT_ACTIVE;
    if (Zm.State != ZM_ST_RX_FILE_OFFERED)
        return ZM_BAD_CALL;
    return SkipFile();
}

// Returns nullptr for a code not in the table, so test the result before printing it.
const char* zmResultName(int code) {
    const CodeText* c = FindCode(code);
    return c != nullptr ? c->name : nullptr;
}

const char* zmResultText(int code) {
    const CodeText* c = FindCode(code);
    return c != nullptr ? c->text : nullptr;
}

// Never returns nullptr, which zmDriver and Finish rely on when they pass the result straight to a
// %s.
const char* zmStateName(int state) {
    for (const StateText& s : STATE_NAMES)
        if (s.state == state)
            return s.name;
    return "?";
}

}  // extern "C"
