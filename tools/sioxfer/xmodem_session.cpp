// XMODEM, XMODEM-1K and YMODEM sessions on BRESK32: the application loop around xyDriver,
// progress from its parameters, the driver's messages, Ctrl-C, and the final report.
//
// The driver opens and creates files by the names it is given and sends the name it is given
// in a YMODEM header, so the session works from the file's directory and hands it the bare
// name: the header then carries no local directories, and long paths fit the driver's field.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <bresk32.h>
#include <ovik32.h>

#include "progress.h"
#include "result_texts.h"
#include "session.h"

namespace {

const int kCan = 0x18;

bool EnterDirectory(const std::string& dir) {
  if (chdir(dir.c_str()) == 0) return true;
  std::fprintf(stderr, "sioxfer: cannot enter directory %s: %s\n", dir.c_str(), std::strerror(errno));
  return false;
}

long long FileBytes(const std::string& name) {
  struct stat st{};
  if (name.empty() || stat(name.c_str(), &st) != 0) return -1;
  return st.st_size;
}

std::string CurrentName() {
  char name[130] = "";
  int n = xyGetFileName(name, sizeof name - 1);
  if (n < 0) n = 0;
  name[n < static_cast<int>(sizeof name) ? n : static_cast<int>(sizeof name) - 1] = '\0';
  return name;
}

void DrainMessages(const TransferOptions& o, ProgressState* p) {
  char text[81];
  for (;;) {
    std::memset(text, 0, sizeof text);
    if (xyGetMessage(text, 80) == 0) break;
    if (o.verbose > 0) Note(p, std::string("  ") + text);
  }
}

// xyAbort tells the other side nothing, so the CANs that end its transfer are sent here.
void Cancel(int port) {
  xyAbort(port);
  for (int i = 0; i < 8; i++) SioPutc(port, kCan);
}

enum class DriveEnd { Ended, Interrupted, Handed };

// Runs xyDriver until the transfer ends, Ctrl-C ends it (it is then aborted), or onRound,
// called after every step, returns true to stop driving this transfer.
template <typename Round>
DriveEnd Drive(int port, const TransferOptions& o, ProgressState* p, Round onRound) {
  for (;;) {
    if (g_interrupted) {
      Cancel(port);
      DrainMessages(o, p);
      return DriveEnd::Interrupted;
    }
    int moved = xyGetParameter(port, XY_GET_RX_COUNT) + xyGetParameter(port, XY_GET_TX_COUNT);
    double before = NowSeconds();
    int r = xyDriver(port);
    DrainMessages(o, p);
    bool stop = onRound();
    if (r <= 0) return DriveEnd::Ended;
    if (stop) return DriveEnd::Handed;
    // A step that returned at once without moving a character (the driver holding a block
    // back, say) is not repeated in a tight loop.
    int now = xyGetParameter(port, XY_GET_RX_COUNT) + xyGetParameter(port, XY_GET_TX_COUNT);
    if (now == moved && NowSeconds() - before < 0.001) SleepMs(1);
  }
}

void ReportFailure(const char* what, const PortTarget& target, int code, bool sending) {
  std::fprintf(stderr, "sioxfer: %s over %s failed: %s\n", what, target.label.c_str(),
               DescribeResult(code).c_str());
  std::string advice = ResultAdvice(code, sending);
  if (!advice.empty()) std::fprintf(stderr, "  %s\n", advice.c_str());
}

// The sender's bytes done, estimated from the block number as the driver chooses block sizes:
// 1024 bytes while 1K blocks are allowed, fewer than three NAKs were counted and 1024 bytes
// are left, else 128.
struct SendEstimate {
  long long size = 0;
  bool oneK = false;
  int nextBlock = 1;  // the first block not yet counted
  long long bytes = 0;

  void Update(int block, int naks) {
    while (nextBlock < block) {
      if (nextBlock >= 1) {
        long long left = size - bytes;
        bytes += oneK && naks < 3 && left >= 1024 ? 1024 : 128;
        if (bytes > size) bytes = size;
      }
      nextBlock++;
    }
  }
};

}  // namespace

// In batch mode the driver ends every transfer with the block that closes the batch: once a
// file's EOT is acknowledged it empties the name and waits for the receiver's start character
// to send that block. To send several files in one batch the session hands over to the next
// file at that moment (state 203 or 204 with the name empty), before the closing block goes
// out; a start character the driver has already taken is handed back with SioUnGetc, so the
// next file's header answers it.
int RunXySend(const TransferOptions& o, int port, const PortTarget& target,
              const std::vector<SendItem>& items) {
  bool batch = o.protocol == Protocol::YModem;
  bool oneK = o.protocol != Protocol::XModem;
  xyAcquire(port);
  xyDebug(o.verbose > 3 ? 3 : o.verbose);
  int status = kExitOk;
  int startChar = -1;  // a start character taken by the previous file's transfer
  ProgressState progress;
  for (size_t i = 0; i < items.size(); i++) {
    const SendItem& item = items[i];
    bool last = i + 1 == items.size();
    if (!EnterDirectory(item.dir)) {
      status = kExitFailed;
      break;
    }
    ProgressBegin(progress, !o.quiet && o.progress, item.base, item.size);
    SendEstimate estimate;
    estimate.size = item.size;
    estimate.oneK = oneK;
    estimate.nextBlock = batch ? 0 : 1;
    xyStartTx(port, item.base.c_str(), oneK ? 1 : 0, batch ? 1 : 0);
    if (startChar >= 0) SioUnGetc(port, startChar);
    startChar = -1;
    double started = NowSeconds();
    int naks = 0;
    DriveEnd end = Drive(port, o, &progress, [&] {
      // The closing pass of a batch starts its count again: keep the file's.
      naks = std::max(naks, xyGetParameter(port, XY_GET_ERROR_COUNT));
      int state = xyGetParameter(port, XY_GET_STATE);
      estimate.Update(xyGetParameter(port, XY_GET_BLOCK_NBR), naks);
      ProgressUpdate(progress, estimate.bytes, naks);
      if (!batch || last || (state != 203 && state != 204) || !CurrentName().empty()) return false;
      if (state == 204) startChar = xyGetParameter(port, XY_GET_LAST_RX_CHAR) & 0xFF;
      return true;
    });
    int code = xyGetParameter(port, XY_GET_RESULT);
    if (end != DriveEnd::Interrupted && code == 0) ProgressUpdate(progress, item.size, progress.naks);
    ProgressEnd(progress);
    if (end == DriveEnd::Interrupted) {
      std::fprintf(stderr, "sioxfer: cancelled; sending %s stopped and the receiver was told\n",
                   item.shown.c_str());
      status = kExitFailed;
      break;
    }
    if (code != 0) {
      ReportFailure(("sending " + item.shown).c_str(), target, code, true);
      status = kExitFailed;
      break;
    }
    if (!o.quiet) {
      double t = NowSeconds() - started;
      std::printf("Sent %s (%lld bytes) in %.1f s, %s, %d NAK%s\n", item.shown.c_str(), item.size, t,
                  RateText(t > 0 ? item.size / t : 0).c_str(), progress.naks,
                  progress.naks == 1 ? "" : "s");
      std::fflush(stdout);
    }
  }
  DrainMessages(o, nullptr);
  xyRelease(port);
  return status;
}

int RunXyReceive(const TransferOptions& o, int port, const PortTarget& target,
                 const ReceivePlan& plan) {
  bool batch = o.protocol == Protocol::YModem;
  if (!EnterDirectory(plan.dir)) return kExitFailed;
  xyAcquire(port);
  xyDebug(o.verbose > 3 ? 3 : o.verbose);
  if (o.timeoutSecs > 0) xySetParameter(port, XY_SET_TIMEOUT_SECS, o.timeoutSecs);
  xyStartRx(port, plan.name.empty() ? nullptr : plan.name.c_str(),
            o.checksum ? XY_NAK_CHAR : XY_CRC_CHAR, batch ? 1 : 0);

  ProgressState progress;
  bool showing = false;      // a file's progress is on display
  std::string current;       // the file being received
  double fileStart = 0;
  int files = 0;
  auto finishFile = [&](const std::string& name) {
    long long size = FileBytes(name);
    ProgressUpdate(progress, size, progress.naks);
    ProgressEnd(progress);
    showing = false;
    files++;
    if (!o.quiet) {
      double t = NowSeconds() - fileStart;
      std::printf("Received %s (%lld bytes) in %.1f s, %d NAK%s\n", ShownPath(plan, name).c_str(),
                  size, t, progress.naks, progress.naks == 1 ? "" : "s");
      std::fflush(stdout);
    }
  };
  if (!batch) {
    current = plan.name;
    ProgressBegin(progress, !o.quiet && o.progress, current, -1);
    showing = true;
    fileStart = NowSeconds();
  }
  DriveEnd end = Drive(port, o, &progress, [&] {
    int block = xyGetParameter(port, XY_GET_BLOCK_NBR);
    int state = xyGetParameter(port, XY_GET_STATE);
    int naks = xyGetParameter(port, XY_GET_ERROR_COUNT);
    if (batch && !showing && block >= 1 && state != 300) {
      // A header was accepted: a new file of the batch begins.
      current = CurrentName();
      long long size = xyGetParameter(port, XY_GET_FILE_SIZE);
      ProgressBegin(progress, !o.quiet && o.progress, current, size > 0 ? size : -1);
      showing = true;
      fileStart = NowSeconds();
    }
    if (showing) {
      long long bytes = FileBytes(current);
      ProgressUpdate(progress, bytes < 0 ? 0 : bytes, naks);
    }
    if (batch && showing && state == 300) finishFile(current);  // its EOT was acknowledged
    return false;
  });
  bool finished = end != DriveEnd::Interrupted;
  int code = xyGetParameter(port, XY_GET_RESULT);
  xyRelease(port);

  if (finished && code == 0) {
    if (showing) finishFile(current);
    if (files == 0 && !o.quiet) std::printf("The sender's batch held no file.\n");
    return kExitOk;
  }
  if (showing) ProgressEnd(progress);
  if (finished)
    ReportFailure("receiving", target, code, false);
  else
    std::fprintf(stderr, "sioxfer: cancelled; the sender was told to stop\n");
  // Say what is left on disk: the file in progress stays, partial.
  bool inFile = showing && !current.empty();
  if (inFile) {
    long long size = FileBytes(current);
    if (size == 0 && !batch && !plan.existedBefore) {
      unlink(current.c_str());
      std::fprintf(stderr, "  nothing was received; no file was kept\n");
    } else if (size >= 0) {
      std::fprintf(stderr, "  partial file kept: %s (%lld bytes)\n",
                   ShownPath(plan, current).c_str(), size);
    }
  }
  return kExitFailed;
}
