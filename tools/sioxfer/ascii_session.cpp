// ASCII text sessions on TAMBEL32: the loop around ascDriver (which never waits, so the loop
// sleeps a millisecond whenever the driver is only waiting), echo lines, progress, Ctrl-C and
// the final report.
//
// The driver reports no byte counts while it runs: the sender's progress is the position of
// the driver's open file (seen in /proc/self/fdinfo), the receiver's the size of the file it
// writes. The exact counts come from its summary message at the end.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <ovik32.h>
#include <tambel32.h>

#include "progress.h"
#include "result_texts.h"
#include "session.h"

namespace {

const int kRxQueue = 1024;  // also the driver's XOFF mark: queue size less 64

// States in which the driver only waits: the time or a character from the peer.
bool OnlyWaiting(int state, int paceMs) {
  return state == 203 || (state == 205 && paceMs > 0) || state == 302 || state == 303;
}

struct Outcome {
  bool interrupted = false;
  bool summary = false;      // "*** N bytes ..." seen
  long long count = 0;       // N of the summary
  bool cancelledByPeer = false;
};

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

long long FileBytes(const std::string& name) {
  struct stat st{};
  if (stat(name.c_str(), &st) != 0) return -1;
  return st.st_size;
}

void TakeMessages(const TransferOptions& o, ProgressState* p, Outcome& out) {
  char text[81];
  for (;;) {
    std::memset(text, 0, sizeof text);
    if (ascGetMessage(text, 80) == 0) break;
    long long n = 0;
    char word[16] = "";
    if (std::sscanf(text, "*** %lld bytes %15s", &n, word) == 2 &&
        (std::strcmp(word, "transmitted") == 0 || std::strcmp(word, "received") == 0)) {
      out.summary = true;
      out.count = n;
      if (o.verbose > 0) Note(p, std::string("  ") + text);
      continue;
    }
    if (std::strcmp(text, "Cancelled by sender") == 0) out.cancelledByPeer = true;
    bool driverNote = std::strcmp(text, "Aborting...") == 0 ||
                      std::strcmp(text, "Cancelled by sender") == 0 ||
                      std::strncmp(text, "ascDriver:", 10) == 0 ||
                      std::strncmp(text, "INTERNAL ERROR", 14) == 0;
    if (o.echo && !driverNote) {
      if (p != nullptr && p->lineShown) Note(p, "");
      std::printf("%s\n", text);
      std::fflush(stdout);
    } else if (o.verbose > 0) {
      Note(p, std::string("  ") + text);
    }
  }
}

template <typename Round>
void Drive(const TransferOptions& o, ProgressState* p, Outcome& out, Round onRound) {
  for (;;) {
    if (g_interrupted) {
      ascAbort();  // closes the file and sends the peer its CANs
      out.interrupted = true;
      TakeMessages(o, p, out);
      return;
    }
    int r = ascDriver();
    TakeMessages(o, p, out);
    onRound();
    if (r == 1) return;
    if (OnlyWaiting(ascGetParameter(ASC_GET_STATE), o.paceMs)) SleepMs(1);
  }
}

void ReportFailure(const char* what, const PortTarget& target, int code, bool sending) {
  std::fprintf(stderr, "sioxfer: %s over %s failed: %s\n", what, target.label.c_str(),
               DescribeResult(code).c_str());
  std::string advice = ResultAdvice(code, sending);
  if (!advice.empty()) std::fprintf(stderr, "  %s\n", advice.c_str());
}

}  // namespace

int RunAsciiSend(const TransferOptions& o, int port, const PortTarget& target, const SendItem& item) {
  if (chdir(item.dir.c_str()) != 0) {
    std::fprintf(stderr, "sioxfer: cannot enter directory %s: %s\n", item.dir.c_str(),
                 std::strerror(errno));
    return kExitFailed;
  }
  std::string absolute = item.dir == "/" ? "/" + item.base : item.dir + "/" + item.base;
  ascInit(port, kRxQueue, o.xonXoff ? 1 : 0);
  ascStartTx(item.base.c_str(), o.paceMs, o.endChar, o.echo ? 1 : 0);
  ProgressState progress;
  ProgressBegin(progress, !o.quiet && o.progress && !o.echo, item.base, item.size);
  Outcome out;
  int fdHint = -1;
  double started = NowSeconds();
  double lastLook = 0;
  Drive(o, &progress, out, [&] {
    double now = NowSeconds();
    if (now - lastLook < 0.1) return;
    lastLook = now;
    long long pos = OpenFileOffset(absolute, fdHint);
    if (pos >= 0) ProgressUpdate(progress, pos, 0);
  });
  int code = ascGetParameter(ASC_GET_RESULT);
  if (out.summary && code == 0) ProgressUpdate(progress, out.count, 0);
  ProgressEnd(progress);
  ascInit(port, kRxQueue, o.xonXoff ? 1 : 0);  // closes a file a failed transfer left open

  if (out.interrupted) {
    std::fprintf(stderr, "sioxfer: cancelled; sending %s stopped and the receiver was told\n",
                 item.shown.c_str());
    return kExitFailed;
  }
  if (code != 0) {
    ReportFailure(("sending " + item.shown).c_str(), target, code, true);
    return kExitFailed;
  }
  if (!out.summary) {
    std::fprintf(stderr, "sioxfer: the receiver cancelled (CAN) while holding %s back with XOFF\n",
                 item.shown.c_str());
    return kExitFailed;
  }
  if (!o.quiet) {
    double t = NowSeconds() - started;
    std::printf("Sent %s (%lld bytes) in %.1f s, %s\n", item.shown.c_str(), out.count, t,
                RateText(t > 0 ? out.count / t : 0).c_str());
    std::fflush(stdout);
  }
  return kExitOk;
}

int RunAsciiReceive(const TransferOptions& o, int port, const PortTarget& target,
                    const ReceivePlan& plan) {
  if (chdir(plan.dir.c_str()) != 0) {
    std::fprintf(stderr, "sioxfer: cannot enter directory %s: %s\n", plan.dir.c_str(),
                 std::strerror(errno));
    return kExitFailed;
  }
  ascInit(port, kRxQueue, o.xonXoff ? 1 : 0);
  ascStartRx(plan.name.c_str(), o.endChar, o.firstWait, o.quietWait, o.echo ? 1 : 0);
  ProgressState progress;
  ProgressBegin(progress, !o.quiet && o.progress && !o.echo, plan.name, -1);
  Outcome out;
  double started = NowSeconds();
  double lastLook = 0;
  Drive(o, &progress, out, [&] {
    double now = NowSeconds();
    if (now - lastLook < 0.1) return;
    lastLook = now;
    long long size = FileBytes(plan.name);
    if (size >= 0) ProgressUpdate(progress, size, 0);
  });
  int code = ascGetParameter(ASC_GET_RESULT);
  ascInit(port, kRxQueue, o.xonXoff ? 1 : 0);  // closes a file a failed transfer left open
  long long size = FileBytes(plan.name);
  if (size >= 0) ProgressUpdate(progress, size, 0);
  ProgressEnd(progress);
  std::string shown = ShownPath(plan, plan.name);

  bool failed = out.interrupted || code != 0 || out.cancelledByPeer;
  if (out.interrupted)
    std::fprintf(stderr, "sioxfer: cancelled; the sender was told to stop\n");
  else if (code != 0)
    ReportFailure("receiving", target, code, false);
  else if (out.cancelledByPeer)
    std::fprintf(stderr, "sioxfer: the sender cancelled the transfer (CAN)\n");
  if (failed) {
    if (size == 0 && !plan.existedBefore) {
      unlink(plan.name.c_str());
      std::fprintf(stderr, "  nothing was received; no file was kept\n");
    } else if (size >= 0) {
      std::fprintf(stderr, "  partial file kept: %s (%lld bytes)\n", shown.c_str(), size);
    }
    return kExitFailed;
  }
  if (out.count == 0) {
    std::fprintf(stderr, "sioxfer: nothing arrived on %s within %d s\n", target.label.c_str(),
                 o.firstWait);
    if (!plan.existedBefore) unlink(plan.name.c_str());
    return kExitFailed;
  }
  if (!o.quiet) {
    double t = NowSeconds() - started;
    std::printf("Received %s (%lld bytes) in %.1f s\n", shown.c_str(), out.count, t);
    std::fflush(stdout);
  }
  return kExitOk;
}
