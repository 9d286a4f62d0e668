// Damage done to bytes on their way across the cable: one flipped bit, a lost byte, a doubled
// byte, or a burst of 1..8 random bytes after it, each with its own per-byte probability.
#include "cable_internal.h"

uint64_t FaultRandom::Next() {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

bool FaultRandom::Chance(double probability) {
  if (probability <= 0.0) return false;
  // 53 random bits as a fraction in [0, 1)
  return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0) < probability;
}

unsigned FaultRandom::Below(unsigned n) { return static_cast<unsigned>(Next() % n); }

void QueueWithFaults(uint8_t byte, LineFaults& faults, std::deque<uint8_t>& queue,
                     CableDirectionStats& stats) {
  stats.read++;
  if (faults.random.Chance(faults.drop)) {
    stats.dropped++;
  } else {
    if (faults.random.Chance(faults.bitErrors)) {
      byte = static_cast<uint8_t>(byte ^ (1u << faults.random.Below(8)));
      stats.flipped++;
    }
    queue.push_back(byte);
    if (faults.random.Chance(faults.dup)) {
      queue.push_back(byte);
      stats.duplicated++;
    }
  }
  if (faults.random.Chance(faults.garbage)) {
    unsigned count = 1 + faults.random.Below(8);
    for (unsigned i = 0; i < count; i++) queue.push_back(static_cast<uint8_t>(faults.random.Next()));
    stats.garbageBursts++;
    stats.garbageBytes += count;
  }
}
