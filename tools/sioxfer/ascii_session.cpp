// ASCII text sessions on TAMBEL32: the loop around ascDriver (which never waits, so the loop
// sleeps a millisecond while the driver only waits), echo, progress, Ctrl-C and the final
// report.
//
// The outcome is read from the driver's result code and the states it went through, never
// from message texts. The driver is not asked for echo lines: they would share its ring of
// five messages with its own (a line of text can read like one of them), and one receive step
// can end dozens of lines. The session echoes the text itself, from the files: the sender's as
// far as the driver has handed it to the port, the receiver's as the driver writes it.
//
// The driver reports no byte counts while it runs. The sender's count is worked out from its
// steps: each read step takes a block of the file (its size is the change of the driver's
// file position, seen in /proc/self/fdinfo), each burst step hands up to 32 characters of it
// to the port. The receiver's count is the size of the file it writes.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <ovik32.h>
#include <tambel32.h>

#include "line_watch.h"
#include "progress.h"
#include "receive_area.h"
#include "session.h"
#include "shown_text.h"

namespace {

const int kRxQueue = 1024;  // also the driver's XOFF mark: queue size less 64
const int kBurst = 32;      // characters the driver hands to the port per burst step

// The driver's states that the session looks at.
const int kTxRead = 202;
const int kTxFlow = 203;
const int kTxBurst = 204;
const int kTxPause = 205;
const int kTxEnd = 206;
const int kRxFirst = 302;
const int kRxTake = 303;
const int kRxWrite = 304;

// A step in which the driver only waited, for the time or for the peer: XOFF still holding,
// the pause between bursts, the first character, more text. Such a step is not repeated in a
// tight loop; any other step is followed at once.
bool OnlyWaited(int before, int after) {
  return before == after &&
         (after == kTxFlow || after == kTxPause || after == kRxFirst || after == kRxTake);
}

// The position of this process's open file on path, or -1.
long long OpenFileOffset(const std::string& path, int& fdHint) {
  auto offsetOf = [&](int fd) -> long long {
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return -1;
    target[n] = '\0';
    if (path != target) return -1;
    char info[64];
    std::snprintf(info, sizeof info, "/proc/self/fdinfo/%d", fd);
    FILE* f = std::fopen(info, "r");
    if (f == nullptr) return -1;
    long long pos = -1;
    if (std::fscanf(f, "pos: %lld", &pos) != 1) pos = -1;
    std::fclose(f);
    return pos;
  };
  if (fdHint >= 0) {
    long long pos = offsetOf(fdHint);
    if (pos >= 0) return pos;
    fdHint = -1;
  }
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  long long found = -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    long long pos = offsetOf(fd);
    if (pos >= 0) {
      found = pos;
      fdHint = fd;
      break;
    }
  }
  closedir(d);
  return found;
}

// The echo: a file read as far as it has gone on the line, printed line by line on stdout,
// escaped (tabs kept), a CR before the LF dropped.
class Echo {
 public:
  explicit Echo(const std::string& name) : name_(name) {}
  Echo(const Echo&) = delete;
  Echo& operator=(const Echo&) = delete;
  ~Echo() {
    if (file_ != nullptr) std::fclose(file_);
  }
  // Prints what the file holds up to offset upTo (all of it when upTo is -1).
  void Follow(long long upTo = -1) {
    if (file_ == nullptr && (file_ = std::fopen(name_.c_str(), "rb")) == nullptr) return;
    char buffer[4096];
    while (upTo < 0 || done_ < upTo) {
      size_t want = sizeof buffer;
      if (upTo >= 0) want = static_cast<size_t>(std::min<long long>(upTo - done_, want));
      size_t n = std::fread(buffer, 1, want, file_);
      if (n == 0) {
        std::clearerr(file_);  // the file may grow further
        break;
      }
      done_ += static_cast<long long>(n);
      for (size_t i = 0; i < n; i++) {
        if (buffer[i] == '\n') Print();
        else line_ += buffer[i];
      }
    }
  }
  // The last line, when it has no end.
  void Finish() {
    if (!line_.empty()) Print();
  }

 private:
  void Print() {
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    std::fprintf(ReportStream(), "%s\n", ShownText(line_, true).c_str());
    std::fflush(ReportStream());
    line_.clear();
  }
  std::string name_;
  FILE* file_ = nullptr;
  long long done_ = 0;
  std::string line_;
};

struct Outcome {
  bool interrupted = false;
  bool tooLarge = false;  // the text went past --max-size
  bool cancelledByPeer = false;  // the driver's own message: with no echo lines, only it speaks
};

void TakeMessages(const TransferOptions& o, const PortTarget& target, ProgressState* p,
                  Outcome& out) {
  char text[81];
  for (;;) {
    std::memset(text, 0, sizeof text);
    if (ascGetMessage(text, 80) == 0) break;
    if (std::strcmp(text, "Cancelled by sender") == 0) out.cancelledByPeer = true;
    if (o.verbose > 0) Note(p, "  " + ShownTrace(target, text));
  }
}

// Runs ascDriver until the transfer ends or Ctrl-C aborts it; onStep(before, after) sees the
// state before and after every step, and aborts it by returning true (the file too large).
template <typename Step>
void Drive(int port, const TransferOptions& o, const PortTarget& target, ProgressState* p,
           Outcome& out, Step onStep) {
  for (;;) {
    if (g_interrupted) {
      // A sender has text queued far ahead of the line: it is dropped, so that the CANs go out
      // at once instead of waiting behind it.
      SioTxClear(port);
      ascAbort();  // closes the file and sends the peer its CANs
      out.interrupted = true;
      TakeMessages(o, target, p, out);
      return;
    }
    int before = ascGetParameter(ASC_GET_STATE);
    int r = ascDriver();
    int after = ascGetParameter(ASC_GET_STATE);
    TakeMessages(o, target, p, out);
    if (onStep(before, after)) {
      ascAbort();
      out.tooLarge = true;
      TakeMessages(o, target, p, out);
      return;
    }
    if (r == 1 && g_interrupted && ascGetParameter(ASC_GET_RESULT) != 0) {
      // The step was cut short by Ctrl-C: the cancel goes out ahead of what was queued.
      SioTxClear(port);
      for (int i = 0; i < 6; i++) SioPutc(port, kCan);
      out.interrupted = true;
      return;
    }
    if (r == 1) return;
    if (OnlyWaited(before, after)) SleepMs(1);
  }
}

// Waits until the last character has left the port, or its queue stops moving for 10 s (a
// port held by flow control), or Ctrl-C.
void AwaitEmptyQueue(int port) {
  int last = SioTxQue(port);
  double moved = NowSeconds();
  while (!g_interrupted) {
    int queued = SioTxQue(port);
    if (queued <= 0) return;
    if (queued < last) {
      last = queued;
      moved = NowSeconds();
    } else if (NowSeconds() - moved > 10.0) {
      return;
    }
    SleepMs(1);
  }
}

// The least time count bytes take on a line whose rate --baud gave, in seconds: a queue count
// of 0 does not mean that the bytes have left (a pseudo-terminal reports none, whatever paces
// it further on). 0 without --baud (a pseudo-terminal's rate is only a setting) and on a raw
// TCP port (the server's line has its own rate).
double LineSeconds(const TransferOptions& o, const PortTarget& target, long long count) {
  if (!o.line.baudGiven || target.device.compare(0, 6, "tcp://") == 0 || o.line.baud <= 0)
    return 0.0;
  double stop = o.line.stopBits == 0 ? 1.0 : o.line.stopBits == 1 ? 1.5 : 2.0;
  double bits = 1.0 + o.line.dataBits + (o.line.parity != 0 ? 1.0 : 0.0) + stop;
  return static_cast<double>(count) * bits / static_cast<double>(o.line.baud);
}

// Waits until the last character has left the port: its queue is empty and the line has had
// the time to carry every byte since the send began.
void AwaitLastByte(int port, double started, double lineSeconds) {
  AwaitEmptyQueue(port);
  while (!g_interrupted && NowSeconds() < started + lineSeconds) SleepMs(5);
}

}  // namespace

int RunAsciiSend(const TransferOptions& o, int port, const PortTarget& target, const SendItem& item) {
  if (!EnterDirectory(item.dir)) return kExitFailed;
  std::string absolute = item.dir == "/" ? "/" + item.base : item.dir + "/" + item.base;
  std::string shown = ShownText(item.shown);
  ascInit(port, kRxQueue, o.xonXoff ? 1 : 0);
  ascStartTx(item.base.c_str(), o.paceMs, o.endChar, 0);
  ProgressState progress;
  ProgressBegin(progress, !o.quiet && o.progress && !o.echo, item.base, item.size, false);
  Echo echo(item.base);
  Outcome out;
  int fdHint = -1;
  long long read = 0;     // bytes the driver has read from the file
  long long handed = 0;   // bytes it has handed to the port
  bool completed = false; // it went on to its end step: the whole file was sent
  double started = NowSeconds();
  double byteSeconds = LineSeconds(o, target, 1);  // a byte's time on the line, if known
  double lastLook = 0;
  bool readForCancel = TypedCancelWatched() && !o.xonXoff;  // the driver reads nothing then
  Drive(port, o, target, &progress, out, [&](int before, int after) {
    while (readForCancel && SioGetc(port) >= 0) {
    }
    if (before == kTxRead) {
      long long pos = OpenFileOffset(absolute, fdHint);
      if (pos >= 0) read = pos;
    }
    if (before == kTxBurst && ascGetParameter(ASC_GET_RESULT) == 0)
      handed += std::min<long long>(kBurst, read - handed);
    if (after == kTxEnd) completed = true;
    if (o.echo) echo.Follow(handed);
    double now = NowSeconds();
    if (now - lastLook < 0.1) return false;
    lastLook = now;
    long long left = std::max<long long>(0, handed - std::max(0, SioTxQue(port)));
    if (byteSeconds > 0) left = std::min(left, static_cast<long long>((now - started) / byteSeconds));
    ProgressUpdate(progress, left, 0);
    return false;
  });
  int code = ascGetParameter(ASC_GET_RESULT);
  ascInit(port, kRxQueue, o.xonXoff ? 1 : 0);  // closes a file a failed transfer left open
  bool sent = completed && code == 0 && !out.interrupted;
  if (sent) {
    // the time and rate run until the last byte has left
    AwaitLastByte(port, started, LineSeconds(o, target, handed));
    ProgressUpdate(progress, handed, 0);
  }
  double t = NowSeconds() - started;
  if (o.echo) {
    echo.Follow(handed);
    echo.Finish();
  }
  ProgressEnd(progress);

  if (out.interrupted) {
    ReportCancelled("sending " + shown + " stopped and the receiver was told");
    return kExitFailed;
  }
  if (code != 0) {
    ReportFailure("sending " + shown, target, code, true);
    return kExitFailed;
  }
  if (!sent) {
    std::fprintf(stderr, "sioxfer: the receiver cancelled (CAN) while holding %s back with XOFF\n",
                 shown.c_str());
    return kExitFailed;
  }
  if (!o.quiet) {
    std::fprintf(ReportStream(), "Sent %s (%lld bytes) in %.1f s, %s\n", shown.c_str(), handed, t,
                RateText(t > 0 ? handed / t : 0).c_str());
    std::fflush(ReportStream());
  }
  return kExitOk;
}

int RunAsciiReceive(const TransferOptions& o, int port, const PortTarget& target,
                    const ReceivePlan& plan) {
  ReceiveArea area;
  if (!area.Make(plan.dir, plan.shownDir) || !EnterDirectory(area.Path())) return kExitFailed;
  ascInit(port, kRxQueue, o.xonXoff ? 1 : 0);
  ascStartRx(plan.name.c_str(), o.endChar, o.firstWait, o.quietWait, 0);
  ProgressState progress;
  ProgressBegin(progress, !o.quiet && o.progress && !o.echo, plan.name, -1, false);
  Echo echo(plan.name);
  Outcome out;
  bool arrived = false;  // the first character came (an end character or CAN too)
  double started = NowSeconds();
  double lastLook = 0;
  Drive(port, o, target, &progress, out, [&](int, int after) {
    if (after == kRxTake || after == kRxWrite) arrived = true;
    if (o.echo) echo.Follow();
    double now = NowSeconds();
    // Past --max-size the text is cut at once; otherwise the file is looked at every 0.1 s.
    if (now - lastLook < 0.1 && !(o.maxSize >= 0 && after == kRxWrite)) return false;
    lastLook = now;
    long long size = area.Size(plan.name);
    if (size >= 0) ProgressUpdate(progress, size, 0);
    return o.maxSize >= 0 && size > o.maxSize;
  });
  int code = ascGetParameter(ASC_GET_RESULT);
  ascInit(port, kRxQueue, o.xonXoff ? 1 : 0);  // closes a file a failed transfer left open
  if (o.echo) {
    echo.Follow();
    echo.Finish();
  }
  long long size = area.Size(plan.name);
  if (size >= 0) ProgressUpdate(progress, size, 0);
  ProgressEnd(progress);
  EnterDirectory(plan.dir);
  std::string shown = area.Shown(plan.name);

  bool failed = out.interrupted || code != 0 || out.cancelledByPeer || out.tooLarge;
  if (out.tooLarge)
    ReportTooLarge(area, plan.name, o.maxSize);
  else if (out.interrupted)
    ReportCancelled("the sender was told to stop");
  else if (code != 0)
    ReportFailure("receiving", target, code, false);
  else if (out.cancelledByPeer)
    std::fprintf(stderr, "sioxfer: the sender cancelled the transfer (CAN)\n");
  else if (!arrived)
    std::fprintf(stderr, "sioxfer: nothing arrived on %s within %d s\n",
                 ShownText(target.label).c_str(), o.firstWait);
  if (failed || !arrived) {
    if (area.Taken(plan.name))
      std::fprintf(stderr, "  the existing %s is unchanged\n", shown.c_str());
    if (area.KeepPartial() == 0) std::fprintf(stderr, "  nothing was received; no file was kept\n");
    return kExitFailed;
  }
  std::string placed;
  if (!area.Place(plan.name, o.existing, placed)) return kExitFailed;
  if (!o.quiet) {
    double t = NowSeconds() - started;
    std::fprintf(ReportStream(), "Received %s (%lld bytes) in %.1f s", shown.c_str(), size, t);
    if (placed != plan.name)
      std::fprintf(ReportStream(), "; %s exists, so this one is %s", shown.c_str(),
                   area.Shown(placed).c_str());
    std::fprintf(ReportStream(), "\n");
    std::fflush(ReportStream());
  }
  return kExitOk;
}
