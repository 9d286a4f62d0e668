// Reference XMODEM/YMODEM framing for the tests, written apart from the driver: a plain bitwise
// CRC-16/XMODEM, the 8-bit sum and whole blocks. The unit, robustness and fuzz suites share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace xmodem_frames {

using Bytes = std::vector<uint8_t>;

uint16_t Crc16(const uint8_t* data, size_t size);
uint16_t Crc16(const Bytes& data);
uint8_t Sum8(const uint8_t* data, size_t size);
uint8_t Sum8(const Bytes& data);
// A whole block: start byte by size (SOH for 128 bytes, STX for 1024), number, complement,
// data, and the check (CRC high byte first, or the sum).
Bytes Frame(int number, const Bytes& data, bool crc);

}  // namespace xmodem_frames
