// The line trace of --trace: every byte both ways, one line per piece, with the time in ms
// since the trace began, the direction, hex, printable text and the protocol's reading (block
// start, number and complement, data, check; ACK, NAK, CAN, EOT, start characters).
//
//        0.000 in   43                                                C            start: CRC
//       15.204 out  01 01 fe                                          ...          SOH block 1 (128 bytes)
//       15.260 out  48 65 6c 6c 6f 20 77 6f 72 6c 64 0a 1a 1a 1a 1a  Hello world.  data 1-16
//
// The output is bounded: past kTraceLimit bytes the trace says so and stops.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "options.h"

class LineTrace {
 public:
  // out stays open for the caller; xmodem: decode XMODEM/YMODEM (else the bytes are text).
  LineTrace(std::FILE* out, bool xmodem);
  // Bytes that crossed the line: in (read from it) or out (written to it).
  void Bytes(bool in, const uint8_t* bytes, size_t count);
  void Finish();

 private:
  // What one direction's reader expects next.
  enum class Expect { Start, Number, Complement, Data, Check };
  struct Reader {
    Expect expect = Expect::Start;
    int blockSize = 0;
    int number = 0;
    int dataLeft = 0;
    int checkLeft = 0;
    int lastBlock = -1;  // the last block number seen complete in this direction
  };
  // One piece of the trace: bytes that belong together (a control, a block's head, up to 16
  // data bytes, a check) and their reading.
  void Piece(bool in, const uint8_t* bytes, size_t count, const std::string& reading);
  // The bytes held back: a driver hands them over one at a time, the trace shows them in
  // pieces. Written out when the direction changes, after a pause, or when there are many.
  void Flush();
  // Takes the bytes apart with the direction's reader, piece by piece.
  void Decode(bool in, const uint8_t* bytes, size_t count);
  std::string Control(Reader& r, uint8_t byte);

  std::FILE* out_;
  bool xmodem_;
  bool crc_ = true;  // the check: CRC-16 unless a NAK asked for the checksum
  double start_;
  long long written_ = 0;
  bool stopped_ = false;
  Reader readers_[2];
  std::string pending_;
  bool pendingIn_ = false;
  double pendingTime_ = 0;  // when the first of them crossed
};

const long long kTraceLimit = 256LL * 1024 * 1024;
