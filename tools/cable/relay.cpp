// The relay: each master's output crosses to the other master, through a bounded queue per
// direction. Paced, a byte takes ten bit times (8N1) and the head of each queue has a deadline
// on the monotonic clock; the loop sleeps in ppoll until the next deadline or new input, and
// moves the bytes that are due in small batches. The cable reads from a master only what its
// line can carry soon, so a writer that outruns the line is held back as on a real line.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "cable_internal.h"

namespace {

const int64_t kMaxWaitNs = 200 * 1000000LL;    // the stop flag is looked at this often
const int64_t kStalledRetryNs = 5 * 1000000LL;  // a receiving end that was full is tried again
const int64_t kBatchNs = 1000000LL;             // bytes due within a millisecond move together
const size_t kMaxQueue = 4096;
const int64_t kQueueTimeNs = 250 * 1000000LL;   // paced: take in no more than this much line time

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

struct Direction {
  int from = -1;           // master whose slave's user sends
  int to = -1;             // master whose slave's user receives
  std::deque<uint8_t> queue;
  size_t capacity = kMaxQueue;
  size_t refill = 1;       // input is taken when this much room is free (fewer, larger reads)
  int64_t due = 0;         // paced: when the head byte has crossed
  int64_t lineFree = 0;    // paced: when the last byte delivered had crossed
  bool stalled = false;    // the receiving end took less than offered
  int64_t quietUntil = 0;  // a master that reported an error is left alone until then
  LineFaults faults;
  CableDirectionStats stats;
};

struct Cable {
  Direction dir[2];
  int64_t byteNs = 0;      // 0: unpaced
  int64_t batchBytes = 1;
};

void TakeInput(Cable& cable, Direction& d, int64_t now) {
  if (d.queue.size() >= d.capacity) return;
  uint8_t buffer[kMaxQueue];
  size_t room = d.capacity - d.queue.size();
  ssize_t n = read(d.from, buffer, std::min(room, sizeof buffer));
  if (n <= 0) {
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) d.quietUntil = now + kStalledRetryNs;
    return;
  }
  bool wasEmpty = d.queue.empty();
  for (ssize_t i = 0; i < n; i++) QueueWithFaults(buffer[i], d.faults, d.queue, d.stats);
  if (cable.byteNs > 0 && wasEmpty && !d.queue.empty()) {
    d.due = std::max(now, d.lineFree) + cable.byteNs;
  }
}

void Deliver(Cable& cable, Direction& d, int64_t now) {
  if (d.queue.empty()) return;
  size_t count = d.queue.size();
  if (cable.byteNs > 0) {
    // Wait for a whole batch (or the whole queue) to be due, as NextWake planned, so that a
    // wake-up for input does not send the odd byte on its own.
    int64_t batch = std::min<int64_t>(static_cast<int64_t>(count), cable.batchBytes);
    if (d.due + (batch - 1) * cable.byteNs > now) return;
    count = std::min<size_t>(count, static_cast<size_t>((now - d.due) / cable.byteNs) + 1);
  }
  uint8_t buffer[kMaxQueue];
  count = std::min(count, sizeof buffer);
  std::copy_n(d.queue.begin(), count, buffer);
  ssize_t n = write(d.to, buffer, count);
  if (n < 0) {
    if (errno != EAGAIN && errno != EINTR) d.quietUntil = now + kStalledRetryNs;
    n = 0;
  }
  d.queue.erase(d.queue.begin(), d.queue.begin() + n);
  d.stats.delivered += static_cast<uint64_t>(n);
  d.stalled = static_cast<size_t>(n) < count;
  if (cable.byteNs > 0) {
    if (n > 0) {
      d.lineFree = d.due + (n - 1) * cable.byteNs;
      d.due = d.lineFree + cable.byteNs;
    }
    // Time spent waiting for a full receiver is not credited: the rest goes at line rate.
    if (d.stalled) d.due = std::max(d.due, now + cable.byteNs);
  }
}

// When this direction next needs the loop's attention (absent new input).
int64_t NextWake(const Cable& cable, const Direction& d, int64_t now) {
  int64_t wake = now + kMaxWaitNs;
  if (d.quietUntil > now) wake = std::min(wake, d.quietUntil);
  if (d.queue.empty()) return wake;
  if (d.stalled) return std::min(wake, now + kStalledRetryNs);
  if (cable.byteNs == 0) return now;
  int64_t batch = std::min<int64_t>(static_cast<int64_t>(d.queue.size()), cable.batchBytes);
  return std::min(wake, d.due + (batch - 1) * cable.byteNs);
}

void PrintCounts(std::FILE* out, const char* name, const CableDirectionStats& s) {
  std::fprintf(out,
               "%s: %" PRIu64 " bytes read, %" PRIu64 " delivered, %" PRIu64 " flipped, %" PRIu64
               " dropped, %" PRIu64 " duplicated, %" PRIu64 " garbage bursts (%" PRIu64 " bytes)\n",
               name, s.read, s.delivered, s.flipped, s.dropped, s.duplicated, s.garbageBursts,
               s.garbageBytes);
}

}  // namespace

int RunCable(const CableOptions& options, volatile sig_atomic_t* stop, CableStats* stats) {
  uint64_t seed = options.seed;
  if (!options.seedGiven) seed = static_cast<uint64_t>(NowNs()) ^ (static_cast<uint64_t>(getpid()) << 32);
  // The seed replays the damage; a clean cable has none to replay.
  bool noisy = options.bitErrors > 0 || options.drop > 0 || options.dup > 0 || options.garbage > 0;
  if (options.report && noisy) {
    std::fprintf(options.report, "seed %" PRIu64 "\n", seed);
    std::fflush(options.report);
  }

  if (SameLink(options.linkA, options.linkB)) {
    std::fprintf(stderr, "%s: the two link names are the same (%s); give two different names\n",
                 options.name, options.linkB.c_str());
    return 1;
  }
  PtyEnd ends[2];
  if (!OpenPtyEnd(ends[0], options.linkA, options.name) ||
      !OpenPtyEnd(ends[1], options.linkB, options.name)) {
    ClosePtyEnd(ends[0]);
    ClosePtyEnd(ends[1]);
    return 1;
  }

  // The kernel may let a timed sleep run late by the thread's timer slack (50 us by default),
  // which would add that much to every paced byte that waits for its time: a reply's
  // turnaround at 921600 bit/s would double. Sleep exactly.
  (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

  Cable cable;
  if (options.baud > 0) {
    cable.byteNs = (10000000000LL + options.baud / 2) / options.baud;
    if (cable.byteNs < 1) cable.byteNs = 1;
    cable.batchBytes = std::max<int64_t>(1, kBatchNs / cable.byteNs);
  }
  for (int i = 0; i < 2; i++) {
    Direction& d = cable.dir[i];
    d.from = ends[i].master;
    d.to = ends[1 - i].master;
    if (cable.byteNs > 0) {
      d.capacity = static_cast<size_t>(std::clamp<int64_t>(kQueueTimeNs / cable.byteNs, 16,
                                                           static_cast<int64_t>(kMaxQueue)));
    }
    d.refill = static_cast<size_t>(std::max<int64_t>(
        1, std::min<int64_t>(static_cast<int64_t>(d.capacity / 2), 4 * cable.batchBytes)));
    d.faults.bitErrors = options.bitErrors;
    d.faults.drop = options.drop;
    d.faults.dup = options.dup;
    d.faults.garbage = options.garbage;
    d.faults.random.state = seed ^ (i == 0 ? 0 : 0xA5A5A5A5DEADBEEFull);
  }

  if (options.report) {
    std::fprintf(options.report, "ready\n");
    std::fflush(options.report);
  }
  if (options.onReady) options.onReady();

  while (!*stop) {
    int64_t now = NowNs();
    for (Direction& d : cable.dir) Deliver(cable, d, now);

    pollfd fds[2];
    int64_t wake = now + kMaxWaitNs;
    for (int i = 0; i < 2; i++) {
      Direction& d = cable.dir[i];
      fds[i].fd = d.from;
      fds[i].events = (d.capacity - std::min(d.capacity, d.queue.size()) >= d.refill &&
                       d.quietUntil <= now) ? POLLIN : 0;
      fds[i].revents = 0;
      if (fds[i].events == 0) fds[i].fd = -1;
      wake = std::min(wake, NextWake(cable, d, now));
    }
    int64_t waitNs = std::max<int64_t>(0, wake - now);
    timespec timeout{static_cast<time_t>(waitNs / 1000000000LL), static_cast<long>(waitNs % 1000000000LL)};
    int ready = ppoll(fds, 2, &timeout, nullptr);
    if (ready < 0 && errno != EINTR) break;
    now = NowNs();
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      TakeInput(cable, cable.dir[i], now);
    }
  }

  ClosePtyEnd(ends[0]);
  ClosePtyEnd(ends[1]);
  if (options.report) {
    PrintCounts(options.report, "A->B", cable.dir[0].stats);
    PrintCounts(options.report, "B->A", cable.dir[1].stats);
    std::fflush(options.report);
  }
  if (stats) {
    stats->aToB = cable.dir[0].stats;
    stats->bToA = cable.dir[1].stats;
  }
  return 0;
}
