// Pieces of the cable shared between its files: the fault generator and the pty ends.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "cable.h"

// A small seeded generator (splitmix64): the same seed gives the same faults for the same bytes.
struct FaultRandom {
  uint64_t state = 0;
  uint64_t Next();
  bool Chance(double probability);   // true with the given probability
  unsigned Below(unsigned n);        // 0 .. n-1
};

// The fault rates of one direction, with its own generator so that what happens to the Nth byte
// of one direction does not depend on how the other direction's bytes were interleaved.
struct LineFaults {
  double bitErrors = 0, drop = 0, dup = 0, garbage = 0;
  FaultRandom random;
};

// Puts one byte taken from the sending end onto the line queue, damaged as the rates say.
void QueueWithFaults(uint8_t byte, LineFaults& faults, std::deque<uint8_t>& queue,
                     CableDirectionStats& stats);

// One pseudo-terminal: the master that the cable relays, and the slave kept open by the cable
// so that the pty survives the peer closing and reopening it.
struct PtyEnd {
  int master = -1;
  int slave = -1;
  std::string slaveName;
  std::string link;
  bool linked = false;
};

// True if the two link names name the same place: the same last part in the same folder.
bool SameLink(const std::string& a, const std::string& b);
// Makes a raw pty and the symbolic link to its slave; the link name must be free or a dangling
// symbolic link. Returns false with a message naming program on stderr.
bool OpenPtyEnd(PtyEnd& end, const std::string& link, const char* program);
// Removes the link (only if it still points at this pty) and closes both fds.
void ClosePtyEnd(PtyEnd& end);
