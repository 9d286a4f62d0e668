// The two checks of ZMODEM: CRC-16 (polynomial 0x1021, start 0, as XMODEM's) over hex and
// binary headers and their subpackets, and CRC-32 (the reflected 0xEDB88320 of Ethernet) over
// binary-32 headers and theirs. Tables built once, on first use.
#include "session.h"

namespace zm {

namespace {

struct Tables {
    uint16_t crc16[256];
    uint32_t crc32[256];
    Tables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint16_t c16 = static_cast<uint16_t>(i << 8);
            for (int bit = 0; bit < 8; ++bit)
                c16 = static_cast<uint16_t>((c16 & 0x8000) ? (c16 << 1) ^ 0x1021 : c16 << 1);
            crc16[i] = c16;
            uint32_t c32 = i;
            for (int bit = 0; bit < 8; ++bit)
                c32 = (c32 & 1) ? (c32 >> 1) ^ 0xEDB88320u : c32 >> 1;
            crc32[i] = c32;
        }
    }
};

const Tables& TheTables() {
    static const Tables tables;
    return tables;
}

}  // namespace

uint16_t Crc16(uint16_t crc, const uint8_t* data, size_t n) {
    const uint16_t* table = TheTables().crc16;
    for (size_t i = 0; i < n; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t n) {
    const uint32_t* table = TheTables().crc32;
    for (size_t i = 0; i < n; ++i)
        crc = (crc >> 8) ^ table[(crc ^ data[i]) & 0xFF];
    return crc;
}

}  // namespace zm
