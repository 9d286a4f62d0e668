// Data subpackets: the data ZDLE-escaped, ZDLE and the frame end (ZCRCE, ZCRCG, ZCRCQ or ZCRCW),
// then the check over the data and the frame end: CRC-16 high byte first, or CRC-32 low byte
// first and inverted, escaped as the data. A ZCRCW is followed by an XON, as sz sends it.
// Reading: at most MAX_DATA bytes; a subpacket without an end within them is damaged, so a
// peer that never ends one costs one buffer, never more.
#include "session.h"

namespace zm {

namespace {

enum DataPhase { DATA_BYTES, DATA_CHECK };

int CheckLength() { return Zm.RxFormat == ZBIN32 ? 4 : 2; }

Got CheckData() {
    Zm.DataPhase = DATA_BYTES;
    bool good;
    if (Zm.RxFormat == ZBIN32) {
        uint32_t crc = Crc32(0xFFFFFFFFu, Zm.Data, static_cast<size_t>(Zm.DataLength));
        crc = ~Crc32(crc, &Zm.FrameEnd, 1);
        uint32_t got = static_cast<uint32_t>(Zm.CheckBytes[0]) | (Zm.CheckBytes[1] << 8) |
                       (Zm.CheckBytes[2] << 16) | (static_cast<uint32_t>(Zm.CheckBytes[3]) << 24);
        good = crc == got;
    } else {
        uint16_t crc = Crc16(0, Zm.Data, static_cast<size_t>(Zm.DataLength));
        crc = Crc16(crc, &Zm.FrameEnd, 1);
        good = crc == ((Zm.CheckBytes[0] << 8) | Zm.CheckBytes[1]);
    }
    return good ? GOT_DATA : GOT_BAD;
}

}  // namespace

void PutSubpacket(const uint8_t* data, int n, uint8_t frameEnd, bool crc32) {
    for (int i = 0; i < n; ++i)
        PutEscaped(data[i]);
    PutRaw(ZDLE);
    PutRaw(frameEnd);
    if (crc32) {
        uint32_t crc = Crc32(0xFFFFFFFFu, data, static_cast<size_t>(n));
        crc = ~Crc32(crc, &frameEnd, 1);
        for (int i = 0; i < 4; ++i)
            PutEscaped(static_cast<uint8_t>(crc >> (8 * i)));
    } else {
        uint16_t crc = Crc16(0, data, static_cast<size_t>(n));
        crc = Crc16(crc, &frameEnd, 1);
        PutEscaped(static_cast<uint8_t>(crc >> 8));
        PutEscaped(static_cast<uint8_t>(crc));
    }
    if (frameEnd == ZCRCW)
        PutRaw(XON);
}

void ResetDataReader() {
    Zm.DataPhase = DATA_BYTES;
    Zm.DataLength = 0;
    Zm.CheckCount = 0;
    Zm.DataEscape.afterZdle = false;
}

Got FeedData(uint8_t c) {
    // sz sends some headers before data in hex (ZSINIT with -e): their CR LF are no data.
    if (Zm.HexTail > 0 && Zm.DataLength == 0 && Zm.DataPhase == DATA_BYTES) {
        Zm.HexTail--;
        if ((c & 0x7F) == '\r' || (c & 0x7F) == '\n')
            return GOT_NOTHING;
        Zm.HexTail = 0;
    }
    uint8_t b = 0;
    Decoded d = Unescape(Zm.DataEscape, c, &b);
    if (d == DEC_NONE)
        return GOT_NOTHING;
    if (d == DEC_BAD) {
        ResetDataReader();
        return GOT_BAD;
    }
    if (Zm.DataPhase == DATA_BYTES) {
        if (d == DEC_FRAME_END) {
            Zm.FrameEnd = b;
            Zm.DataPhase = DATA_CHECK;
            Zm.CheckCount = 0;
            return GOT_NOTHING;
        }
        if (Zm.DataLength >= MAX_DATA) {
            ResetDataReader();
            return GOT_BAD;
        }
        Zm.Data[Zm.DataLength++] = b;
        return GOT_NOTHING;
    }
    if (d == DEC_FRAME_END) {
        ResetDataReader();
        return GOT_BAD;
    }
    Zm.CheckBytes[Zm.CheckCount++] = b;
    return Zm.CheckCount == CheckLength() ? CheckData() : GOT_NOTHING;
}

}  // namespace zm
