// CRC-16/XMODEM by table: polynomial 0x1021, register from 0, most significant bit first, no
// reflection and no final XOR. The table is module state, filled when a port is acquired.
#include "transfer.h"

namespace xy {

uint16_t CrcTable[256];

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
}

uint16_t BlockCheck(const uint8_t* bytes, int size, bool sum) {
    uint16_t check = 0;
    if (sum) {
        for (int i = 0; i < size; ++i)
            check = static_cast<uint16_t>(check + bytes[i]);
        return static_cast<uint16_t>(check & 0xFF);
    }
    for (int i = 0; i < size; ++i)
        check = CrcUpdate(check, bytes[i]);
    return check;
}

}  // namespace xy
