// The virtual null-modem cable: two kernel pseudo-terminals whose slave ends are named by
// symbolic links, each master's output relayed to the other master as a crossed cable would.
// Optionally paced at a line rate (8N1, ten bits a byte) and optionally damaged (bit flips,
// dropped, duplicated and inserted bytes) from a seeded generator so a run can be replayed.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

struct CableOptions {
  std::string linkA;            // symbolic link made to the first slave end
  std::string linkB;            // and to the second
  long baud = 0;                // 0: no pacing, bytes move as fast as the ptys take them
  double bitErrors = 0.0;       // per byte: probability that one random bit is flipped
  double drop = 0.0;            // per byte: probability that it is lost
  double dup = 0.0;             // per byte: probability that it arrives twice
  double garbage = 0.0;         // per byte: probability that 1..8 random bytes follow it
  uint64_t seed = 0;            // seed of the fault generator
  bool seedGiven = false;       // false: a seed is drawn from the clock (and printed)
  std::FILE* report = stdout;   // "seed N", "ready" and the final counts; nullptr: silent
  std::function<void()> onReady;  // called once both links exist, after "ready" is printed
  const char* name = "sioxfer cable";  // the program, as its messages on stderr name it
};

// What crossed the cable in one direction.
struct CableDirectionStats {
  uint64_t read = 0;        // bytes taken from the sending end
  uint64_t delivered = 0;   // bytes handed to the receiving end
  uint64_t flipped = 0;
  uint64_t dropped = 0;
  uint64_t duplicated = 0;
  uint64_t garbageBursts = 0;
  uint64_t garbageBytes = 0;
};

struct CableStats {
  CableDirectionStats aToB;
  CableDirectionStats bToA;
};

// Runs the cable until *stop becomes non-zero (checked at least every 200 ms, so it may be set
// from a signal handler or another thread), then removes the links it made. Returns 0 after a
// normal stop, 1 when the ptys or links cannot be made (the reason goes to stderr): the two
// names must differ, and a name that exists is taken only when it is a dangling symbolic link
// (left by a cable that was killed), never from a running cable or anything else. When stats
// is given it receives the counts.
int RunCable(const CableOptions& options, volatile sig_atomic_t* stop, CableStats* stats = nullptr);
