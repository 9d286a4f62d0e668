/*
 * Builds whole blocks byte by byte, with Frame appending the result of Crc16 or Sum8 computed over
 * the data alone, not the header.
 */
#include "xmodem_frames.h"

namespace xmodem_frames {

uint16_t Crc16(const uint8_t* data, size_t size) {
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        // Each byte enters at the top and is shifted out high bit first, so the single byte 0x01
        // yields 0x1021.
        crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

uint16_t Crc16(const Bytes& data) { return Crc16(data.data(), data.size()); }

uint8_t Sum8(const uint8_t* data, size_t size) {
    unsigned sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum += data[i];
    return static_cast<uint8_t>(sum);
}

uint8_t Sum8(const Bytes& data) { return Sum8(data.data(), data.size()); }

Bytes Frame(int number, const Bytes& data, bool crc) {
    Bytes out;
    out.reserve(data.size() + 5);
    // Any size but 1024 gets 0x01, and short data is not padded.
    out.push_back(data.size() == 1024 ? 0x02 : 0x01);
    // Numbers wrap at 256: 257 is sent as 1, with complement 254.
    out.push_back(static_cast<uint8_t>(number & 0xFF));
    out.push_back(static_cast<uint8_t>(255 - (number & 0xFF)));
    out.insert(out.end(), data.begin(), data.end());
    if (crc) {
        uint16_t c = Crc16(data);
        out.push_back(static_cast<uint8_t>(c >> 8));
        out.push_back(static_cast<uint8_t>(c & 0xFF));
    } else {
        out.push_back(Sum8(data));
    }
    return out;
}

}  // namespace xmodem_frames
