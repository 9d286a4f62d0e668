// ZDLE escaping, both ways.
//
// Sending, ZDLE (0x18), and XON and XOFF with or without the high bit, always go as ZDLE and
// the character with bit 6 flipped (a receiver drops raw XON and XOFF of either kind); so does
// a CR after '@' (a network's escape sequence). ZDLE with the high bit (0x98) and DLE
// (0x10, 0x90) go raw: a receiver takes them as data unless it asked for every control
// character escaped (ESCCTL), and then EscapeAll escapes them. sz escapes DLE of both kinds
// too, for networks that no longer exist (0.8 % more characters on random data). With
// EscapeAll every control character goes escaped.
// Receiving, ZDLE and one character give a data byte, a frame end (ZCRCE..ZCRCW), or a damaged
// escape; an XON or XOFF that arrives unescaped is the line's flow control and is dropped, and
// so is any control character once the peer was asked to escape them all.
#include "session.h"

namespace zm {

namespace {

bool AlwaysEscaped(uint8_t c) { return c == ZDLE || (c & 0x7F) == XON || (c & 0x7F) == XOFF; }

bool IsControl(uint8_t c) { return (c & 0x60) == 0; }

bool FlowControl(uint8_t c) { return (c & 0x7F) == XON || (c & 0x7F) == XOFF; }

}  // namespace

void PutRaw(uint8_t c) {
    if (Zm.OutLength < OUT_SIZE)
        Zm.Out[Zm.OutLength++] = c;
    Zm.LastSent = c;
}

void PutEscaped(uint8_t c) {
    bool escape = AlwaysEscaped(c) || (Zm.EscapeAll && IsControl(c)) ||
                  ((c & 0x7F) == '\r' && (Zm.LastSent & 0x7F) == '@');
    if (escape) {
        PutRaw(ZDLE);
        c ^= 0x40;
    }
    PutRaw(c);
}

Decoded Unescape(Unescaper& u, uint8_t raw, uint8_t* out) {
    if (!u.afterZdle) {
        if (raw == ZDLE) {
            u.afterZdle = true;
            return DEC_NONE;
        }
        if (FlowControl(raw) || (Zm.PeerEscapesAll && IsControl(raw)))
            return DEC_NONE;
        *out = raw;
        return DEC_BYTE;
    }
    // After ZDLE: a CAN (the start of a cancel), flow control or noise keeps the escape open.
    if (raw == CAN || FlowControl(raw) || (Zm.PeerEscapesAll && IsControl(raw)))
        return DEC_NONE;
    u.afterZdle = false;
    if (raw >= ZCRCE && raw <= ZCRCW) {
        *out = raw;
        return DEC_FRAME_END;
    }
    if (raw == ZRUB0 || raw == ZRUB1) {
        *out = raw == ZRUB0 ? 0x7F : 0xFF;
        return DEC_BYTE;
    }
    if ((raw & 0x60) == 0x40) {
        *out = raw ^ 0x40;
        return DEC_BYTE;
    }
    return DEC_BAD;
}

}  // namespace zm
