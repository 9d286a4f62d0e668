// Headers: building the three kinds (hex, binary with CRC-16, binary with CRC-32) and reading
// them a character at a time.
//
// A header is ZPAD (one or more), ZDLE, the format letter, then the type, four bytes and the
// check: in hex digits (two ZPADs, CR LF and an XON after it) or ZDLE-escaped. The check
// covers the type and the four bytes; CRC-16 goes high byte first, CRC-32 low byte first and
// inverted. What comes before a ZPAD, or a header that breaks off, is garbage; the reader
// counts it so that a line full of it is noticed.
#include "session.h"

namespace zm {

namespace {

const char HEX_DIGITS[] = "0123456789abcdef";

enum HeaderPhase { HDR_SEEK, HDR_PAD, HDR_FORMAT, HDR_HEX, HDR_BINARY };

void PutHex(uint8_t b) {
    PutRaw(static_cast<uint8_t>(HEX_DIGITS[b >> 4]));
    PutRaw(static_cast<uint8_t>(HEX_DIGITS[b & 15]));
}

int HexValue(uint8_t c) {
    c &= 0x7F;
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The header's bytes (type, four bytes, check) are complete: is the check right?
bool CheckHeader() {
    if (Zm.HdrFormat == ZBIN32) {
        uint32_t crc = ~Crc32(0xFFFFFFFFu, Zm.HdrBytes, 5);
        uint32_t got = static_cast<uint32_t>(Zm.HdrBytes[5]) | (Zm.HdrBytes[6] << 8) |
                       (Zm.HdrBytes[7] << 16) | (static_cast<uint32_t>(Zm.HdrBytes[8]) << 24);
        return crc == got;
    }
    uint16_t crc = Crc16(0, Zm.HdrBytes, 5);
    return crc == ((Zm.HdrBytes[5] << 8) | Zm.HdrBytes[6]);
}

int HeaderLength() { return Zm.HdrFormat == ZBIN32 ? 9 : 7; }

Got Complete() {
    bool good = CheckHeader();
    Zm.HdrPhase = HDR_SEEK;
    if (!good)
        return GOT_BAD;
    Zm.RxType = Zm.HdrBytes[0];
    Zm.RxFormat = Zm.HdrFormat;
    for (int i = 0; i < 4; ++i)
        Zm.RxHeader[i] = Zm.HdrBytes[1 + i];
    Zm.Garbage = 0;
    Zm.XyStarts = 0;
    Zm.HexTail = Zm.HdrFormat == ZHEX ? 2 : 0;
    return GOT_HEADER;
}

Got NotAHeader(uint8_t c) {
    Zm.HdrPhase = HDR_SEEK;
    if (++Zm.Garbage >= GARBAGE_LIMIT) {
        Zm.Garbage = 0;
        return GOT_GARBAGE;
    }
    if (c == 'C' || c == 0x15)  // an XMODEM/YMODEM receiver's start characters
        Zm.XyStarts++;
    return GOT_NOTHING;
}

}  // namespace

void PositionHeader(uint32_t position, uint8_t header[4]) {
    for (int i = 0; i < 4; ++i)
        header[i] = static_cast<uint8_t>(position >> (8 * i));
}

void FlagsHeader(uint8_t f0, uint8_t f1, uint8_t header[4]) {
    header[0] = header[1] = 0;
    header[ZF1] = f1;
    header[ZF0] = f0;
}

uint32_t HeaderPosition() {
    return static_cast<uint32_t>(Zm.RxHeader[0]) | (Zm.RxHeader[1] << 8) |
           (Zm.RxHeader[2] << 16) | (static_cast<uint32_t>(Zm.RxHeader[3]) << 24);
}

void PutHexHeader(uint8_t type, const uint8_t header[4]) {
    uint8_t bytes[5] = {type, header[0], header[1], header[2], header[3]};
    uint16_t crc = Crc16(0, bytes, 5);
    PutRaw(ZPAD);
    PutRaw(ZPAD);
    PutRaw(ZDLE);
    PutRaw(ZHEX);
    for (uint8_t b : bytes)
        PutHex(b);
    PutHex(static_cast<uint8_t>(crc >> 8));
    PutHex(static_cast<uint8_t>(crc));
    PutRaw('\r');
    PutRaw(0x8A);  // LF with the high bit, as rz sends it
    if (type != ZFIN && type != ZACK)
        PutRaw(XON);  // a receiver held by a stray XOFF goes on
    Trace(3, "> %s hex %08x", FrameName(type), static_cast<unsigned>(
        header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<uint32_t>(header[3]) << 24)));
}

void PutBinaryHeader(uint8_t type, const uint8_t header[4]) {
    uint8_t bytes[5] = {type, header[0], header[1], header[2], header[3]};
    PutRaw(ZPAD);
    PutRaw(ZDLE);
    PutRaw(Zm.UseCrc32 ? ZBIN32 : ZBIN);
    for (uint8_t b : bytes)
        PutEscaped(b);
    if (Zm.UseCrc32) {
        uint32_t crc = ~Crc32(0xFFFFFFFFu, bytes, 5);
        for (int i = 0; i < 4; ++i)
            PutEscaped(static_cast<uint8_t>(crc >> (8 * i)));
    } else {
        uint16_t crc = Crc16(0, bytes, 5);
        PutEscaped(static_cast<uint8_t>(crc >> 8));
        PutEscaped(static_cast<uint8_t>(crc));
    }
    Trace(3, "> %s bin%s %08x", FrameName(type), Zm.UseCrc32 ? "32" : "16", static_cast<unsigned>(
        header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<uint32_t>(header[3]) << 24)));
}

void ResetHeaderReader() {
    Zm.HdrPhase = HDR_SEEK;
    Zm.HdrCount = 0;
    Zm.HdrEscape.afterZdle = false;
}

Got FeedHeader(uint8_t c) {
    switch (Zm.HdrPhase) {
        case HDR_SEEK:
            if ((c & 0x7F) == ZPAD) {
                Zm.HdrPhase = HDR_PAD;
                return GOT_NOTHING;
            }
            return NotAHeader(c);
        case HDR_PAD:
            if ((c & 0x7F) == ZPAD)
                return GOT_NOTHING;
            if (c == ZDLE) {
                Zm.HdrPhase = HDR_FORMAT;
                return GOT_NOTHING;
            }
            return NotAHeader(c);
        case HDR_FORMAT:
            if (c != ZBIN && c != ZHEX && c != ZBIN32)
                return NotAHeader(c);
            Zm.HdrFormat = c;
            Zm.HdrCount = 0;
            Zm.HdrEscape.afterZdle = false;
            Zm.HdrPhase = c == ZHEX ? HDR_HEX : HDR_BINARY;
            return GOT_NOTHING;
        case HDR_HEX: {
            int v = HexValue(c);
            if (v < 0) {
                Zm.HdrPhase = HDR_SEEK;
                return GOT_BAD;
            }
            int byte = Zm.HdrCount / 2;
            if (Zm.HdrCount % 2 == 0)
                Zm.HdrBytes[byte] = static_cast<uint8_t>(v << 4);
            else
                Zm.HdrBytes[byte] = static_cast<uint8_t>(Zm.HdrBytes[byte] | v);
            return ++Zm.HdrCount == 14 ? Complete() : GOT_NOTHING;
        }
        case HDR_BINARY: {
            uint8_t b = 0;
            Decoded d = Unescape(Zm.HdrEscape, c, &b);
            if (d == DEC_NONE)
                return GOT_NOTHING;
            if (d != DEC_BYTE) {
                Zm.HdrPhase = HDR_SEEK;
                return GOT_BAD;
            }
            Zm.HdrBytes[Zm.HdrCount++] = b;
            return Zm.HdrCount == HeaderLength() ? Complete() : GOT_NOTHING;
        }
        default:
            Zm.HdrPhase = HDR_SEEK;
            return GOT_NOTHING;
    }
}

const char* FrameName(int type) {
    static const char* const names[FRAME_TYPES] = {
        "ZRQINIT", "ZRINIT", "ZSINIT", "ZACK", "ZFILE", "ZSKIP", "ZNAK", "ZABORT", "ZFIN",
        "ZRPOS", "ZDATA", "ZEOF", "ZFERR", "ZCRC", "ZCHALLENGE", "ZCOMPL", "ZCAN", "ZFREECNT",
        "ZCOMMAND", "ZSTDERR"};
    return type >= 0 && type < FRAME_TYPES ? names[type] : "unknown";
}

}  // namespace zm
