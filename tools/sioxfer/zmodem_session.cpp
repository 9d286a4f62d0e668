// ZMODEM sessions on the zmodem module: the application loop around zmDriver, the files it
// asks for (sending) and the offers it answers (receiving), progress, Ctrl-C and the report.
//
// Sending, the session works from each file's directory and offers its bare name, time and
// mode. Receiving works inside the private folder (receive_area.h): the driver creates each
// accepted file there under its safe name; a completed file is moved out to its name at once.
// An existing file is kept and the offer skipped (ZSKIP) unless --overwrite or --rename; with
// --resume a NAME.partial left by an earlier receive (or a shorter NAME) is taken back into the
// private folder and continued after the sender's CRC of that part agrees.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <ovik32.h>
#include <zmodem.h>

#include "line_watch.h"
#include "progress.h"
#include "receive_area.h"
#include "session.h"
#include "shown_text.h"

namespace {

// Empties the driver's message queue. A message that starts with '!' is shown even without
// --verbose.
void DrainMessages(const TransferOptions& o, const PortTarget& target, ProgressState* p) {
  char text[81];
  while (zmGetMessage(text, sizeof text) != 0)
    if (o.verbose > 0 || text[0] == '!') Note(p, "  " + ShownTrace(target, text));
}

// Runs one of the driver's name getters on a local buffer. The buffer starts empty, so a getter
// that writes nothing gives an empty string.
std::string Text(int (*get)(char*, int)) {
  char text[1100] = "";
  get(text, sizeof text);
  return text;
}

void Configure(const TransferOptions& o, int port) {
  zmAcquire(port);
  zmDebug(o.verbose > 3 ? 3 : o.verbose);
  zmSetParameter(port, ZM_SET_ESCAPE_ALL, o.escapeControl ? 1 : 0);
  // The driver is told of --resume for a send only. A receive settles it offer by offer in
  // RunZmReceive, through the offset given to zmAcceptFile.
  zmSetParameter(port, ZM_SET_RESUME, o.resume && o.direction == Direction::Send ? 1 : 0);
  // --max-size (a file past what the module can count ends anyway).
  long long maxSize = o.direction == Direction::Receive ? o.maxSize : -1;
  // The parameter is an int, so a larger limit is clamped: 3000000000 becomes 2147483647. The -1
  // of a send passes through unchanged.
  zmSetParameter(port, ZM_SET_MAX_SIZE, static_cast<int>(std::min<long long>(maxSize, INT32_MAX)));
}

// One step of the driver, unless Ctrl-C came: then the session is cancelled (the other end is
// told) and false returned.
bool Step(int port, const TransferOptions& o, const PortTarget& target, ProgressState* p, int& r) {
  if (g_interrupted) {
    // r is not set on this path, so a caller must leave its loop on false without looking at it.
    // The drain comes after the abort so that messages the abort itself leaves are shown too.
    zmAbort(port);
    DrainMessages(o, target, p);
    return false;
  }
  r = zmDriver(port);
  DrainMessages(o, target, p);
  return true;
}

}  // namespace

// The driver sets the pace: each time it reaches ZM_ST_TX_NEXT_FILE, the file before is closed by
// endFile and the next one that can be opened is offered. Files that fail or are skipped make the
// exit status kExitFailed but do not stop the rest.
int RunZmSend(const TransferOptions& o, int port, const PortTarget& target,
              const std::vector<SendItem>& items) {
  Configure(o, port);
  zmStartTx(port);
  ProgressState progress;
  progress.retryWord = "repeat";  // the receiver's ZRPOS: data sent again
  int status = kExitOk;
  size_t next = 0;
  int current = -1;
  double started = 0;
  bool cancelled = false;
  // Closes the file under way, if there is one. On the driver's first request, or after a round in
  // which no file could be offered, current is -1 and nothing is reported.
  auto endFile = [&] {
    if (current < 0) return;
    const SendItem& item = items[current];
    ProgressUpdate(progress, item.size, progress.naks);
    ProgressEnd(progress);
    if (zmGetParameter(port, ZM_GET_SKIPPED)) {
      std::fprintf(stderr, "sioxfer: the receiver skipped %s (it may have the file already)\n",
                   ShownText(item.shown).c_str());
      status = kExitFailed;
    } else if (!o.quiet) {
      double t = NowSeconds() - started;
      // The rate counts only what went over the line this time: a file of 1000000 bytes resumed at
      // 400000 and done in 10 s is reported at 60000 bytes a second.
      long long from = zmGetParameter(port, ZM_GET_START_POSITION);
      std::fprintf(ReportStream(), "Sent %s (%lld bytes%s) in %.1f s, %s, %d repeat%s\n",
                   ShownText(item.shown).c_str(), item.size,
                   from > 0 ? (", resumed at " + std::to_string(from)).c_str() : "", t,
                   RateText(t > 0 ? (item.size - from) / t : 0).c_str(), progress.naks,
                   progress.naks == 1 ? "" : "s");
      std::fflush(ReportStream());
    }
    current = -1;
  };
  for (;;) {
    int r = 0;
    if (!Step(port, o, target, &progress, r)) {
      cancelled = true;
      break;
    }
    int state = zmGetParameter(port, ZM_GET_STATE);
    // When the next file is asked for, the position is not read: endFile sets the display to the
    // file's full size instead.
    if (current >= 0 && state != ZM_ST_TX_NEXT_FILE)
      ProgressUpdate(progress, zmGetParameter(port, ZM_GET_POSITION),
                     zmGetParameter(port, ZM_GET_ERROR_COUNT));
    if (state == ZM_ST_TX_NEXT_FILE) {
      endFile();
      bool offered = false;
      // One request is answered by the first item that works. If items[1] is missing, the request
      // after items[0] reports it and offers items[2] at once; next has already moved on, so a
      // failed item is not tried again.
      while (!offered && next < items.size()) {
        const SendItem& item = items[next++];
        struct stat st{};
        // The order matters: stat and zmOfferFile get the bare name, which is found only once its
        // directory has been entered. The mask keeps the permission bits and drops the file type.
        if (!EnterDirectory(item.dir) || stat(item.base.c_str(), &st) != 0 ||
            zmOfferFile(port, item.base.c_str(), static_cast<unsigned>(st.st_mtime),
                        static_cast<unsigned>(st.st_mode & 07777)) != 0) {
          std::fprintf(stderr, "sioxfer: cannot send %s: %s\n", ShownText(item.shown).c_str(),
                       std::strerror(errno));
          status = kExitFailed;
          continue;
        }
        offered = true;
        current = static_cast<int>(next - 1);
        started = NowSeconds();
        ProgressBegin(progress, !o.quiet && o.progress, item.base, item.size);
      }
      // A null name answers the request when no item is left; the loop then keeps stepping the
      // driver until it returns 0.
      if (!offered) zmOfferFile(port, nullptr, 0, 0);
      continue;
    }
    if (r == 0) break;
  }
  int code = zmGetParameter(port, ZM_GET_RESULT);
  // Still set only if the session stopped in the middle of a file, since endFile clears it. The
  // failure report below uses it to name that file.
  if (current >= 0) ProgressEnd(progress);
  if (cancelled) {
    ReportCancelled("sending stopped and the receiver was told");
    status = kExitFailed;
  } else if (code != 0) {
    ReportFailure(current >= 0 ? "sending " + ShownText(items[current].shown) : "sending", target,
                  code, true);
    status = kExitFailed;
  }
  DrainMessages(o, target, nullptr);
  zmRelease(port);
  return status;
}

// Each round first places a file that has just been completed, then answers an offer by resuming,
// skipping or accepting it. The working directory is the private folder until the loop is left.
int RunZmReceive(const TransferOptions& o, int port, const PortTarget& target,
                 const ReceivePlan& plan) {
  ReceiveArea area;
  if (!area.Make(plan.dir, plan.shownDir) || !EnterDirectory(area.Path())) return kExitFailed;
  Configure(o, port);
  zmStartRx(port);
  ProgressState progress;
  progress.retryWord = "repeat";  // our ZRPOS: data asked for again
  std::string current;  // the file being received, by its name in the private folder
  bool showing = false;
  bool skippedAny = false;
  bool misplaced = false;
  int placedFiles = 0;
  int filesDone = 0;
  double fileStart = 0;
  bool cancelled = false;
  // Works on current, so it must run before an accepted offer puts the next name there. If the
  // move fails the session goes on, and misplaced turns the final status into a failure.
  auto placeFile = [&] {
    long long size = area.Size(current);
    ProgressUpdate(progress, size, progress.naks);
    ProgressEnd(progress);
    showing = false;
    std::string placed;
    if (!area.Place(current, o.existing, placed)) {
      misplaced = true;
      return;
    }
    placedFiles++;
    if (o.quiet) return;
    double t = NowSeconds() - fileStart;
    std::fprintf(ReportStream(), "Received %s (%lld bytes) in %.1f s, %d repeat%s",
                 area.Shown(current).c_str(), size, t, progress.naks, progress.naks == 1 ? "" : "s");
    if (placed != current)
      std::fprintf(ReportStream(), "; %s exists, so this one is %s", area.Shown(current).c_str(),
                   area.Shown(placed).c_str());
    std::fprintf(ReportStream(), "\n");
    std::fflush(ReportStream());
  };
  for (;;) {
    int r = 0;
    if (!Step(port, o, target, showing ? &progress : nullptr, r)) {
      cancelled = true;
      break;
    }
    int done = zmGetParameter(port, ZM_GET_FILES_DONE);
    // A change in the driver's count is the sign that a file is complete. It is looked at before
    // the offer state, while current still names that file.
    if (done != filesDone) {
      filesDone = done;
      if (showing) placeFile();
    }
    int state = zmGetParameter(port, ZM_GET_STATE);
    if (showing)
      ProgressUpdate(progress, zmGetParameter(port, ZM_GET_POSITION),
                     zmGetParameter(port, ZM_GET_ERROR_COUNT));
    if (state == ZM_ST_RX_FILE_OFFERED) {
      std::string name = Text(zmGetFileName);
      long long size = zmGetParameter(port, ZM_GET_FILE_SIZE);
      if (zmGetParameter(port, ZM_GET_NAME_CHANGED))
        Note(nullptr, "sioxfer: the sender's name " + ShownText(Text(zmGetOfferedName)) +
                          " is stored as " + area.Shown(name));
      long long offset = 0;
      if (o.resume) {
        // A NAME.partial is preferred; a negative result means there was none to take back, and
        // only then is NAME itself considered.
        offset = area.TakeBack(name + ".partial", name);
        if (offset < 0 && area.Taken(name) && size > 0) {
          struct stat st{};
          std::string outside = plan.dir + "/" + name;
          // Only a regular file shorter than the offer is continued: with 5000 bytes announced,
          // one of 3000 qualifies, while one of 5000 or more is left to the rule for existing
          // files. lstat keeps a symbolic link from counting as the file it points to.
          if (lstat(outside.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < size)
            offset = area.TakeBack(name, name);
        }
        if (offset > 0 && !o.quiet)
          Note(nullptr, "Resuming " + area.Shown(name) + " at " + std::to_string(offset) + " bytes");
        if (offset < 0) offset = 0;
      }
      // An offset above 0 passes this check, since the file is being continued. With nothing to
      // continue, --resume falls under the same rule as a plain receive.
      if (offset == 0 && o.existing == ExistingFile::Refuse && area.Taken(name)) {
        std::fprintf(stderr,
                     "sioxfer: %s exists; it is kept and the file skipped (give --overwrite to "
                     "replace it, --rename to keep both, or --resume to go on with it)\n",
                     area.Shown(name).c_str());
        skippedAny = true;
        zmSkipFile(port);
        continue;
      }
      if (zmAcceptFile(port, static_cast<int>(offset), offset > 0 ? 1 : 0) != 0) {
        std::fprintf(stderr, "sioxfer: cannot create %s; the file is skipped\n",
                     area.Shown(name).c_str());
        skippedAny = true;
        // showing stays false, so a file that could not be created is neither displayed nor
        // placed.
        continue;
      }
      current = name;
      fileStart = NowSeconds();
      showing = true;
      ProgressBegin(progress, !o.quiet && o.progress, name, size);
      continue;
    }
    if (r == 0) break;
  }
  int code = zmGetParameter(port, ZM_GET_RESULT);
  zmRelease(port);
  EnterDirectory(plan.dir);
  if (!cancelled && code == 0) {
    // Skipped or misplaced files were still offered, so the session is called empty only when
    // neither occurred.
    if (placedFiles == 0 && !skippedAny && !misplaced && !o.quiet)
      std::fprintf(ReportStream(), "The sender's session held no file.\n");
    return misplaced || skippedAny ? kExitFailed : kExitOk;
  }
  if (showing) ProgressEnd(progress);
  if (cancelled)
    ReportCancelled("the sender was told to stop");
  else
    ReportFailure("receiving", target, code, false);
  if (showing && area.Taken(current))
    std::fprintf(stderr, "  the existing %s is unchanged\n", area.Shown(current).c_str());
  // KeepPartial has to stay the first operand: behind placedFiles == 0 it would not be called once
  // a file had been placed, and the unfinished one would not be kept.
  if (area.KeepPartial() == 0 && placedFiles == 0)
    std::fprintf(stderr, "  nothing was received; no file was kept\n");
  return kExitFailed;
}
