// XMODEM, XMODEM-1K and YMODEM sessions on BRESK32: the application loop around xyDriver,
// progress from its parameters, the driver's messages, Ctrl-C, and the final report.
//
// The driver opens and creates files by the names it is given and sends the name it is given
// in a YMODEM header, so the session works from the file's directory and hands it the bare
// name: the header then carries no local directories, and long paths fit the driver's field.
// A receive works inside its private folder (receive_area.h): each file the driver has
// finished is moved out to its name as soon as the driver goes on to the next one.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <bresk32.h>
#include <ovik32.h>

#include "progress.h"
#include "receive_area.h"
#include "session.h"
#include "shown_text.h"

namespace {

const int kCan = 0x18;
// From this receive state on, the sender has begun a block (or sent its EOT).
const int kRxDataStates = 305;

std::string CurrentName() {
  char name[130] = "";
  int n = xyGetFileName(name, sizeof name - 1);
  if (n < 0) n = 0;
  name[n < static_cast<int>(sizeof name) ? n : static_cast<int>(sizeof name) - 1] = '\0';
  return name;
}

void DrainMessages(const TransferOptions& o, const PortTarget& target, ProgressState* p) {
  char text[81];
  for (;;) {
    std::memset(text, 0, sizeof text);
    if (xyGetMessage(text, 80) == 0) break;
    if (o.verbose > 0) Note(p, "  " + ShownTrace(target, text));
  }
}

// The driver's two character counts, added without overflowing past 2 GiB.
long long CharactersMoved(int port) {
  return static_cast<long long>(xyGetParameter(port, XY_GET_RX_COUNT)) +
         xyGetParameter(port, XY_GET_TX_COUNT);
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
DriveEnd Drive(int port, const TransferOptions& o, const PortTarget& target, ProgressState* p,
               Round onRound) {
  for (;;) {
    if (g_interrupted) {
      Cancel(port);
      DrainMessages(o, target, p);
      return DriveEnd::Interrupted;
    }
    long long moved = CharactersMoved(port);
    double before = NowSeconds();
    int r = xyDriver(port);
    DrainMessages(o, target, p);
    bool stop = onRound();
    if (r <= 0 && g_interrupted && xyGetParameter(port, XY_GET_RESULT) != 0) {
      Cancel(port);  // the step was cut short by Ctrl-C: a cancel, not a lost port
      return DriveEnd::Interrupted;
    }
    if (r <= 0) return DriveEnd::Ended;
    if (stop) return DriveEnd::Handed;
    // A step that returned at once without moving a character (the driver holding a block
    // back, say) is not repeated in a tight loop.
    if (CharactersMoved(port) == moved && NowSeconds() - before < 0.001) SleepMs(1);
  }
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
    DriveEnd end = Drive(port, o, target, &progress, [&] {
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
                   ShownText(item.shown).c_str());
      status = kExitFailed;
      break;
    }
    if (code != 0) {
      ReportFailure("sending " + ShownText(item.shown), target, code, true);
      status = kExitFailed;
      break;
    }
    if (!o.quiet) {
      double t = NowSeconds() - started;
      std::fprintf(ReportStream(), "Sent %s (%lld bytes) in %.1f s, %s, %d NAK%s\n",
                   ShownText(item.shown).c_str(), item.size, t,
                   RateText(t > 0 ? item.size / t : 0).c_str(), progress.naks,
                   progress.naks == 1 ? "" : "s");
      std::fflush(ReportStream());
    }
  }
  DrainMessages(o, target, nullptr);
  xyRelease(port);
  return status;
}

int RunXyReceive(const TransferOptions& o, int port, const PortTarget& target,
                 const ReceivePlan& plan) {
  bool batch = o.protocol == Protocol::YModem;
  ReceiveArea area;
  if (!area.Make(plan.dir, plan.shownDir) || !EnterDirectory(area.Path())) return kExitFailed;
  xyAcquire(port);
  xyDebug(o.verbose > 3 ? 3 : o.verbose);
  if (o.timeoutSecs > 0) xySetParameter(port, XY_SET_TIMEOUT_SECS, o.timeoutSecs);
  xyStartRx(port, plan.name.empty() ? nullptr : plan.name.c_str(),
            o.checksum ? XY_NAK_CHAR : XY_CRC_CHAR, batch ? 1 : 0);

  ProgressState progress;
  bool showing = false;      // a file's progress is on display
  std::string current;       // the file being received (its name in the private folder)
  std::string refused;       // a header named this existing file
  long long refusedSize = -1;  // ... or announced this size, past --max-size
  std::string tooLarge;      // this file's data went past --max-size
  double fileStart = 0;
  int files = 0;             // files moved to their names
  bool misplaced = false;    // a complete file could not be moved to its name
  // The file is complete: it goes to its name.
  auto placeFile = [&](const std::string& name) {
    long long size = area.Size(name);
    ProgressUpdate(progress, size, progress.naks);
    ProgressEnd(progress);
    showing = false;
    std::string placed;
    if (!area.Place(name, o.existing, placed)) {
      misplaced = true;
      return;
    }
    files++;
    if (o.quiet) return;
    double t = NowSeconds() - fileStart;
    std::fprintf(ReportStream(), "Received %s (%lld bytes) in %.1f s, %d NAK%s",
                 area.Shown(name).c_str(), size, t, progress.naks, progress.naks == 1 ? "" : "s");
    if (placed != name)
      std::fprintf(ReportStream(), "; %s exists, so this one is %s", area.Shown(name).c_str(),
                  area.Shown(placed).c_str());
    std::fprintf(ReportStream(), "\n");
    std::fflush(ReportStream());
  };
  if (!batch) {
    current = plan.name;
    ProgressBegin(progress, !o.quiet && o.progress, current, -1);
    showing = true;
    fileStart = NowSeconds();
  }
  DriveEnd end = Drive(port, o, target, &progress, [&] {
    int block = xyGetParameter(port, XY_GET_BLOCK_NBR);
    int state = xyGetParameter(port, XY_GET_STATE);
    int naks = xyGetParameter(port, XY_GET_ERROR_COUNT);
    // A refused file is cancelled once its data (or its EOT) is coming: a sender waiting for
    // the start character of the data would not hear the CANs.
    if (!refused.empty()) return state >= kRxDataStates;
    if (batch && !showing && block >= 1 && state != 300) {
      // A header was accepted: a new file of the batch begins.
      current = CurrentName();
      long long size = xyGetParameter(port, XY_GET_FILE_SIZE);
      if (o.maxSize >= 0 && size > o.maxSize) refusedSize = size;
      if ((o.existing == ExistingFile::Refuse && area.Taken(current)) || refusedSize >= 0) {
        refused = current;
        return false;
      }
      ProgressBegin(progress, !o.quiet && o.progress, current, size > 0 ? size : -1);
      showing = true;
      fileStart = NowSeconds();
    }
    if (showing) {
      long long bytes = area.Size(current);
      ProgressUpdate(progress, bytes < 0 ? 0 : bytes, naks);
      if (o.maxSize >= 0 && bytes > o.maxSize) {
        tooLarge = current;
        return true;
      }
    }
    if (batch && showing && state == 300) placeFile(current);  // its EOT was acknowledged
    return false;
  });
  // A refused file ends the batch, as lrzsz does; so does a file past --max-size.
  if (end == DriveEnd::Handed) Cancel(port);
  DrainMessages(o, target, &progress);
  int code = xyGetParameter(port, XY_GET_RESULT);
  xyRelease(port);
  EnterDirectory(plan.dir);

  if (end == DriveEnd::Ended && code == 0) {
    if (showing) placeFile(current);
    if (files == 0 && !misplaced && !o.quiet)
      std::fprintf(ReportStream(), "The sender's batch held no file.\n");
    return misplaced ? kExitFailed : kExitOk;
  }
  if (showing) ProgressEnd(progress);
  if (!refused.empty()) {
    if (refusedSize >= 0)
      std::fprintf(stderr, "sioxfer: %s was refused: its header announces %lld bytes, more than "
                   "--max-size %lld\n", area.Shown(refused).c_str(), refusedSize, o.maxSize);
    else
      RefuseExisting(area.Shown(refused));
    std::fprintf(stderr, "  the transfer was cancelled there and the sender told\n");
    area.Discard(refused);
  } else if (!tooLarge.empty()) {
    ReportTooLarge(area, tooLarge, o.maxSize);
  } else if (end == DriveEnd::Ended) {
    ReportFailure("receiving", target, code, false);
  } else {
    std::fprintf(stderr, "sioxfer: cancelled; the sender was told to stop\n");
  }
  // Say what is left on disk: the file in progress stays, partial, beside its name.
  if (showing && area.Taken(current))
    std::fprintf(stderr, "  the existing %s is unchanged\n", area.Shown(current).c_str());
  if (area.KeepPartial() == 0 && files == 0 && refused.empty())
    std::fprintf(stderr, "  nothing was received; no file was kept\n");
  return kExitFailed;
}
