// Recognising a ZMODEM peer from its first characters: a sender's "rz\r" and ZRQINIT
// ("**" ZDLE "B00"), a receiver's ZRINIT ("**" ZDLE "B01"), or any other ZMODEM header.
// Used where sioxfer runs XMODEM or YMODEM (to say what the other end runs, or to switch a
// receive without a protocol option to ZMODEM) and by the ZMODEM sender's diagnosis.
#pragma once

#include <cstddef>
#include <string>

enum class ZmPeer { None, Sender, Receiver };

class ZmodemStart {
 public:
  // Looks at one more character from the line; returns what the characters so far show.
  ZmPeer Feed(unsigned char c);
  ZmPeer Feed(const char* bytes, size_t n);

 private:
  std::string tail_;  // the last few characters
};

// Tells a ZMODEM peer to stop (CANs, then backspaces over them), so that it ends as we do.
void StopZmodemPeer(int port);

// The one-line diagnosis for an XMODEM/YMODEM transfer that met a ZMODEM peer.
std::string ZmodemPeerAdvice(ZmPeer peer);
