// The line trace (line_trace.h): each direction has a small reader of XMODEM/YMODEM that
// follows the blocks as they pass; what it cannot place (noise, a damaged block's rest) is
// shown as what it is. The reader only names bytes: the driver alone decides what they mean.
#include "line_trace.h"

#include "port_setup.h"

namespace {

const uint8_t kSoh = 0x01, kStx = 0x02, kEot = 0x04, kAck = 0x06, kNak = 0x15, kCan = 0x18;
// Piece's columns depend on this: 16 bytes in hex take 16 * 3 - 1 = 47 characters, the width given
// to them there.
const size_t kPerLine = 16;
const double kPause = 0.005;  // seconds between two hand-overs that end a piece
const size_t kHeld = 2048;    // bytes held back at most

// A character that means something where a block could begin.
bool IsControl(uint8_t b) {
  return b == kSoh || b == kStx || b == kEot || b == kAck || b == kNak || b == kCan || b == 'C';
}

// Gives one character per byte, and keeps control bytes off the terminal when the trace goes to
// standard error.
std::string Printable(const uint8_t* bytes, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; i++) text += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
  return text;
}

std::string Hex(const uint8_t* bytes, size_t count) {
  std::string text;
  char h[4];
  for (size_t i = 0; i < count; i++) {
    std::snprintf(h, sizeof h, i == 0 ? "%02x" : " %02x", bytes[i]);
    text += h;
  }
  return text;
}

}  // namespace

LineTrace::LineTrace(std::FILE* out, bool xmodem) : out_(out), xmodem_(xmodem), start_(NowSeconds()) {}

// The time printed is that of the first held byte, so the pieces of one flush share it. The limit
// is tested after the line is written, so the trace ends a little past it.
void LineTrace::Piece(bool in, const uint8_t* bytes, size_t count, const std::string& reading) {
  if (stopped_) return;
  int n = std::fprintf(out_, "%10.3f %-4s %-47s  %-16s  %s\n", (pendingTime_ - start_) * 1000.0,
                       in ? "in" : "out", Hex(bytes, count).c_str(), Printable(bytes, count).c_str(),
                       reading.c_str());
  written_ += n > 0 ? n : 0;
  if (written_ >= kTraceLimit) {
    std::fprintf(out_, "trace stopped: it reached %lld MiB\n", kTraceLimit / (1024 * 1024));
    stopped_ = true;
  }
}

// The pause counts from the first held byte, since pendingTime_ is set only on an empty buffer:
// with bytes at 0, 2, 4 and 6 ms, the fourth flushes the three before it. There is no timer, so
// the last bytes wait for the next call or for Finish.
void LineTrace::Bytes(bool in, const uint8_t* bytes, size_t count) {
  if (stopped_) return;
  double now = NowSeconds();
  if (!pending_.empty() && (in != pendingIn_ || now - pendingTime_ > kPause || pending_.size() > kHeld))
    Flush();
  if (pending_.empty()) {
    pendingIn_ = in;
    pendingTime_ = now;
  }
  pending_.append(reinterpret_cast<const char*>(bytes), count);
}

// Does nothing when nothing is held. A flush may cut a block at any byte, because Decode keeps its
// place in the direction's Reader. pending_ is cleared last, since bytes points into it.
void LineTrace::Flush() {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pending_.data());
  size_t count = pending_.size();
  if (!xmodem_) {
    for (size_t i = 0; i < count; i += kPerLine)
      Piece(pendingIn_, bytes + i, count - i < kPerLine ? count - i : kPerLine, "");
  } else {
    Decode(pendingIn_, bytes, count);
  }
  pending_.clear();
}

void LineTrace::Finish() {
  Flush();
  std::fflush(out_);
}

// The reading of a control character where a block could begin.
std::string LineTrace::Control(Reader& r, uint8_t byte) {
  // An answer is about a block that went the other way, so the other direction's reader supplies
  // the number. It is found by address: Decode uses 0 for in and 1 for out.
  const Reader& other = readers_[&r == &readers_[0] ? 1 : 0];
  std::string block = other.number >= 0 && other.lastBlock >= 0 ? " block " + std::to_string(other.number) : "";
  switch (byte) {
    case kAck: return "ACK" + block;
    case kNak:
      // A NAK before the other side has sent a block asks it to start with the checksum; later it
      // refuses a block. crc_ is shared by both directions, so the sender's reader then takes one
      // check byte instead of two.
      if (other.lastBlock < 0) {
        crc_ = false;
        return "NAK: start, checksum";
      }
      return "NAK" + block + ": send it again";
    case 'C':
      crc_ = true;
      return "C: start, CRC";
    case kEot: return "EOT: end of file";
    case kCan: return "CAN: cancel";
    default: return "";
  }
}

void LineTrace::Decode(bool in, const uint8_t* bytes, size_t count) {
  Reader& r = readers_[in ? 0 : 1];
  size_t i = 0;
  while (i < count && !stopped_) {
    uint8_t b = bytes[i];
    switch (r.expect) {
      case Expect::Start: {
        if (b == kSoh || b == kStx) {
          r.blockSize = b == kSoh ? 128 : 1024;
          r.expect = Expect::Number;
          // For block 1 the sum is 0x01 + 0xFE = 0xFF. If fewer than three bytes are held, or the
          // sum is wrong, only the start byte is shown and the next two states take the others one
          // by one.
          if (i + 2 < count && ((bytes[i + 1] + bytes[i + 2]) & 0xFF) == 0xFF) {
            // The whole head at once: start, number and its complement.
            r.number = bytes[i + 1];
            // Must be worked out before lastBlock is overwritten below.
            bool again = r.number == r.lastBlock;
            Piece(in, bytes + i, 3,
                  std::string(b == kSoh ? "SOH" : "STX") + " block " + std::to_string(r.number) + " (" +
                      std::to_string(r.blockSize) + " bytes)" + (again ? ", again" : ""));
            r.lastBlock = r.number;
            r.dataLeft = r.blockSize;
            r.expect = Expect::Data;
            i += 3;
          } else {
            Piece(in, bytes + i, 1, std::string(b == kSoh ? "SOH" : "STX") + ": block start (" +
                                        std::to_string(r.blockSize) + " bytes)");
            i++;
          }
          break;
        }
        std::string reading = Control(r, b);
        // Runs of one character (a CAN burst, repeated start characters) share a line.
        size_t n = 1;
        // A control character is joined only with its own repeats; noise runs on until the next
        // control character, which may begin a block.
        if (!reading.empty()) {
          while (i + n < count && bytes[i + n] == b && n < kPerLine) n++;
        } else {
          while (i + n < count && n < kPerLine && !IsControl(bytes[i + n])) n++;
          reading = "not a block start (noise?)";
        }
        Piece(in, bytes + i, n, n > 1 && b == kCan ? "CAN x" + std::to_string(n) + ": cancel" : reading);
        i += n;
        break;
      }
      case Expect::Number:
        r.number = b;
        Piece(in, bytes + i, 1, "block number " + std::to_string(b));
        r.expect = Expect::Complement;
        i++;
        break;
      case Expect::Complement: {
        bool ok = ((r.number + b) & 0xFF) == 0xFF;
        bool again = r.number == r.lastBlock;
        Piece(in, bytes + i, 1, !ok ? "complement does not match: damaged"
                                : again ? "its complement; block " + std::to_string(r.number) + " again"
                                        : "its complement");
        // A wrong complement changes only the reading shown: the next blockSize bytes are still
        // taken as data, and the check after them.
        r.lastBlock = r.number;
        r.dataLeft = r.blockSize;
        r.expect = Expect::Data;
        i++;
        break;
      }
      case Expect::Data: {
        size_t n = count - i;
        if (n > static_cast<size_t>(r.dataLeft)) n = static_cast<size_t>(r.dataLeft);
        if (n > kPerLine) n = kPerLine;
        // Counted from 1: with 96 of 128 bytes left, first is 33 and a full piece reads "data
        // 33-48".
        int first = r.blockSize - r.dataLeft + 1;
        Piece(in, bytes + i, n, "data " + std::to_string(first) + "-" +
                                    std::to_string(first + static_cast<int>(n) - 1) + " of block " +
                                    std::to_string(r.number));
        r.dataLeft -= static_cast<int>(n);
        i += n;
        if (r.dataLeft == 0) {
          r.expect = Expect::Check;
          r.checkLeft = crc_ ? 2 : 1;
        }
        break;
      }
      case Expect::Check: {
        size_t n = count - i;
        if (n > static_cast<size_t>(r.checkLeft)) n = static_cast<size_t>(r.checkLeft);
        // The two bytes of a CRC may come in different flushes; each then gets its own line, and
        // only the second leads back to Start.
        Piece(in, bytes + i, n, crc_ ? "CRC of block " + std::to_string(r.number)
                                     : "checksum of block " + std::to_string(r.number));
        r.checkLeft -= static_cast<int>(n);
        i += n;
        if (r.checkLeft == 0) r.expect = Expect::Start;
        break;
      }
    }
  }
}
