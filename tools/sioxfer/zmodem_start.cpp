// ZMODEM start sequences, recognised in what arrives.
#include "zmodem_start.h"

#include <ovik32.h>

namespace {

const size_t kTail = 8;

}  // namespace

ZmPeer ZmodemStart::Feed(unsigned char c) {
  tail_.push_back(static_cast<char>(c));
  if (tail_.size() > kTail) tail_.erase(0, tail_.size() - kTail);
  const std::string& t = tail_;
  size_t n = t.size();
  if (n >= 3 && t.compare(n - 3, 3, "rz\r") == 0) return ZmPeer::Sender;
  // ZPAD ZDLE, the format letter and the frame type's two hex digits (hex headers), or the
  // binary formats: the peer's type decides which end it is.
  if (n >= 5 && t[n - 5] == '*' && t[n - 4] == 0x18 && t[n - 3] == 'B' && t[n - 2] == '0') {
    if (t[n - 1] == '0') return ZmPeer::Sender;    // ZRQINIT
    if (t[n - 1] == '1') return ZmPeer::Receiver;  // ZRINIT
  }
  return ZmPeer::None;
}

ZmPeer ZmodemStart::Feed(const char* bytes, size_t n) {
  ZmPeer found = ZmPeer::None;
  for (size_t i = 0; i < n; i++) {
    ZmPeer p = Feed(static_cast<unsigned char>(bytes[i]));
    if (p != ZmPeer::None) found = p;
  }
  return found;
}

std::string ZmodemPeerAdvice(ZmPeer peer) {
  if (peer == ZmPeer::Sender)
    return "the sender runs ZMODEM (sz): receive with 'sioxfer receive --zmodem' here (or with no "
           "protocol option), or send with sb (YMODEM) or sx (XMODEM) there";
  return "the receiver runs ZMODEM (rz): send with 'sioxfer send --zmodem' here, or receive with "
         "rb (YMODEM) or rx (XMODEM) there";
}

void StopZmodemPeer(int port) {
  static const char cancel[] = "\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b";
  SioPuts(port, cancel, sizeof cancel - 1);
}
