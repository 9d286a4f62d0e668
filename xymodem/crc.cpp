// CRC-16/XMODEM by table: polynomial 0x1021, register from 0, most significant bit first, no
// reflection and no final XOR. The tables are module state, filled when a port is acquired.
#include "transfer.h"

namespace xy {

uint16_t CrcTable[256];

namespace {

// A whole data field goes two bytes a step: the register XORed with the pair, then the high
// byte's share (the CRC of that byte followed by a zero byte) and the low byte's (CrcTable).
uint16_t PairTable[256];

}  // namespace

void BuildCrcTable() {
    for (int i = 0; i < 256; ++i) {
        uint16_t data = static_cast<uint16_t>(i << 8);
        uint16_t crc = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if ((data ^ crc) & 0x8000)
                crc = static_cast<uint16_t>((crc << 1) ^ 0x1021);
            else
                crc = static_cast<uint16_t>(crc << 1);
            data = static_cast<uint16_t>(data << 1);
        }
        CrcTable[i] = crc;
    }
    for (int i = 0; i < 256; ++i) {
        uint16_t t = CrcTable[i];
        PairTable[i] = static_cast<uint16_t>(((t & 0xFF) << 8) ^ CrcTable[t >> 8]);
    }
}

uint16_t BlockCheck(const uint8_t* bytes, int size, bool sum) {
    uint16_t check = 0;
    if (sum) {
        for (int i = 0; i < size; ++i)
            check = static_cast<uint16_t>(check + bytes[i]);
        return static_cast<uint16_t>(check & 0xFF);
    }
    int i = 0;
    for (; i + 1 < size; i += 2) {
        unsigned pair = check ^ ((static_cast<unsigned>(bytes[i]) << 8) | bytes[i + 1]);
        check = static_cast<uint16_t>(PairTable[pair >> 8] ^ CrcTable[pair & 0xFF]);
    }
    if (i < size)
        check = CrcUpdate(check, bytes[i]);
    return check;
}

}  // namespace xy
