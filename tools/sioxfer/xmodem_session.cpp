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
#include <set>
#include <string>
#include <utility>

#include <bresk32.h>
#include <ovik32.h>
#include <platform_api.h>

#include "line_watch.h"
#include "progress.h"
#include "receive_area.h"
#include "result_texts.h"
#include "session.h"
#include "shown_text.h"
#include "zmodem_start.h"

namespace {

// From this receive state on, the sender has begun a block (or sent its EOT).
const int kRxDataStates = 305;

std::string CurrentName() {
  char name[130] = "";
  int n = xyGetFileName(name, sizeof name - 1);
  if (n < 0) n = 0;
  name[n < static_cast<int>(sizeof name) ? n : static_cast<int>(sizeof name) - 1] = '\0';
  return name;
}

// The name the last header carried, as the sender wrote it (the file may be stored under a safer
// one).
std::string HeaderName() {
  char name[130] = "";
  int n = xyGetHeaderName(name, sizeof name - 1);
  if (n < 0) n = 0;
  name[n < static_cast<int>(sizeof name) ? n : static_cast<int>(sizeof name) - 1] = '\0';
  return name;
}

// Whether the driver stored the file named sent in its header under a safe name (stored, in
// the private folder): its last part differs from sent otherwise than by a ".N" that the driver
// adds to a name already taken there.
bool NameMadeSafe(const std::string& sent, const std::string& stored) {
  if (sent.empty()) return false;
  std::string last = stored.substr(stored.find_last_of('/') + 1);
  if (last == sent) return false;
  if (last.compare(0, sent.size() + 1, sent + ".") == 0 &&
      last.find_first_not_of("0123456789", sent.size() + 1) == std::string::npos)
    return false;
  return true;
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

// The driver's limits and the line's rate, which its waits follow. The rate is told only where
// it is the line's: not behind a raw network port (the server's own setting rules there), and
// on standard input and output or a pseudo-terminal (whose rate is only a setting: a virtual
// cable or a program behind it runs at its own) only when --baud gave it. A rate told that the
// line outruns makes the sender wait a second for its first fast answer.
void SetDriverLine(int port, const TransferOptions& o, const PortTarget& target) {
  xySetParameter(port, o.direction == Direction::Send ? XY_SET_BLOCK_TRIES : XY_SET_NAK_LIMIT,
                 o.retries);
  bool rawNetwork = target.device.rfind("tcp://", 0) == 0;
  bool onlyASetting = target.standardIo || IsPseudoTerminal(target.device);
  bool known = !rawNetwork && (!onlyASetting || o.line.baudGiven);
  xySetParameter(port, XY_SET_LINE_RATE, known ? static_cast<int>(o.line.baud) : 0);
}

// Sleeps until input comes or ms have passed (Ctrl-C ends it at once), in one wait of the
// platform where a poll would wake every few milliseconds. A wake-up that brought the port
// nothing to read (the platform saw input it holds for another reader) is followed by a
// millisecond's sleep instead, so that a caller looking again never spins.
class InputWait {
 public:
  void Sleep(int ms) {
    if (woke_) {
      SleepMs(1);
      woke_ = false;
    } else {
      woke_ = plat::WaitForInput(static_cast<plat::DWORD>(ms > 0 ? ms : 0)) != 0;
    }
  }
  void Took() { woke_ = false; }  // the port gave a character

 private:
  bool woke_ = false;
};

enum class DriveEnd { Ended, Interrupted, Handed };

// Runs xyDriver until the transfer ends, Ctrl-C ends it (it is then aborted), or onRound,
// called after every step, returns true to stop driving this transfer. before, called before
// every step, may take the step's place (true) or end the drive (DriveEnd::Handed by stop).
template <typename Round, typename Before>
DriveEnd Drive(int port, const TransferOptions& o, const PortTarget& target, ProgressState* p,
               Round onRound, Before before) {
  // A step that returned at once without moving a character is not repeated in a tight loop.
  // Mostly that is the driver holding the check of a file's first block back for 125 ms
  // (state 211), counted on its millisecond tick from the end of the step that sent the block,
  // just before: the first such step sleeps through all of it at once, to a millisecond past
  // it (so that the tick has counted it whole). Otherwise the pause, ended early by input,
  // doubles while steps keep returning so, up to 8 ms, so that it ends at most that late.
  const int kHoldBackState = 211;
  const double kHoldBackSeconds = 0.126;
  const int kLongestIdleMs = 8;
  int idleMs = 1;
  bool heldBack = false;  // this idle stretch began with the long sleep
  double movedAt = NowSeconds();  // when the last step that moved characters returned
  InputWait wait;
  for (;;) {
    if (g_interrupted) {
      Cancel(port);
      DrainMessages(o, target, p);
      return DriveEnd::Interrupted;
    }
    bool stop = false;
    if (before(stop)) {
      if (stop) return DriveEnd::Handed;
      continue;
    }
    long long moved = CharactersMoved(port);
    double started = NowSeconds();
    int r = xyDriver(port);
    DrainMessages(o, target, p);
    stop = onRound();
    if (r <= 0 && g_interrupted && xyGetParameter(port, XY_GET_RESULT) != 0) {
      Cancel(port);  // the step was cut short by Ctrl-C: a cancel, not a lost port
      return DriveEnd::Interrupted;
    }
    // Five Ctrl-X typed at one's own terminal may reach the driver as a cancel first.
    if (r <= 0) return CancelWasTyped() ? DriveEnd::Interrupted : DriveEnd::Ended;
    if (stop) return DriveEnd::Handed;
    double now = NowSeconds();
    if (CharactersMoved(port) == moved && now - started < 0.001) {
      bool holdBack =
          !heldBack && idleMs == 1 && xyGetParameter(port, XY_GET_STATE) == kHoldBackState;
      if (holdBack) {
        // The driver holds for time: input would not end it.
        // (Rounded up by hand: the maths library would be one more to load at every start.)
        int leftUs = static_cast<int>((kHoldBackSeconds - (now - movedAt)) * 1e6);
        if (leftUs > 0) SleepMs((leftUs + 999) / 1000);
        heldBack = true;
      } else {
        wait.Sleep(idleMs);
        idleMs = std::min(2 * idleMs, kLongestIdleMs);
      }
    } else {
      wait.Took();
      idleMs = 1;
      heldBack = false;
      movedAt = now;
    }
  }
}

template <typename Round>
DriveEnd Drive(int port, const TransferOptions& o, const PortTarget& target, ProgressState* p,
               Round onRound) {
  return Drive(port, o, target, p, onRound, [](bool&) { return false; });
}

const int kRxAwaitAnswer = 302;  // the receiver waits for the answer to its start character

// While the receiver waits for the sender's first answer, the line is watched here rather than
// by the driver, so that a ZMODEM sender ("rz\r", ZRQINIT) is recognised. The driver's own
// handling is kept: a block start is handed back to it (SioUnGetc) at once, and it is stepped
// again when its wait for an answer is up, to repeat the start character.
class SenderWatch {
 public:
  SenderWatch(int port, int timeoutSecs) : port_(port), waitS_(timeoutSecs - 0.6) {}
  // True when the call took the driver's step. peer is set when a ZMODEM sender was seen.
  bool Look(int state, ZmPeer& peer) {
    if (done_ || state != kRxAwaitAnswer) {
      since_ = -1;
      return false;
    }
    if (since_ < 0) since_ = NowSeconds();
    for (int i = 0; i < 64; i++) {
      int c = SioGetc(port_);
      if (c < 0) break;
      wait_.Took();
      // A CAN after '*' is the ZDLE of a ZMODEM header (a ZRQINIT repeated without "rz\r").
      bool zdle = c == kCan && last_ == '*';
      last_ = c;
      if (c == 0x01 || c == 0x02 || c == 0x04 || (c == kCan && !zdle)) {
        SioUnGetc(port_, c);
        done_ = true;
        return false;
      }
      peer = start_.Feed(static_cast<unsigned char>(c));
      if (peer == ZmPeer::Sender) return true;
    }
    double left = waitS_ - (NowSeconds() - since_);
    if (left <= 0) {
      since_ = -1;
      return false;  // the driver's wait is up: it repeats its start character
    }
    wait_.Sleep(static_cast<int>(left * 1000) + 1);
    return true;
  }

 private:
  int port_;
  double waitS_;
  InputWait wait_;
  double since_ = -1;
  bool done_ = false;
  int last_ = -1;  // the character before
  ZmodemStart start_;
};

// The sender's bytes done, estimated from the block number as the driver chooses block sizes:
// 1024 bytes while 1K blocks are allowed and 1024 bytes are left; once a 1024-byte block
// fails, 128-byte blocks (its data first) until 32 in a row passed at their first try. A block
// failed when the NAK count grew while it was under way.
struct SendEstimate {
  static const int kCleanRunBlocks = 32;
  long long size = 0;
  bool oneK = false;
  int nextBlock = 1;  // the first block not yet counted: the one under way
  long long bytes = 0;

  void Update(int block, int naks) {
    if (naks > naksSeen_ && nextBlock >= 1) Fail();
    naksSeen_ = naks;
    for (; nextBlock < block; nextBlock++, underWayFailed_ = false)
      if (nextBlock >= 1) Count();
  }

 private:
  int naksSeen_ = 0;
  bool underWayFailed_ = false;
  bool shortBlocks_ = false;
  int cleanRun_ = 0;

  bool Whole() const { return oneK && !shortBlocks_ && size - bytes >= 1024; }
  void Fail() {
    underWayFailed_ = true;
    cleanRun_ = 0;
    if (Whole()) shortBlocks_ = true;
  }
  void Count() {
    bool whole = Whole();
    if (shortBlocks_ && !underWayFailed_ && ++cleanRun_ >= kCleanRunBlocks) {
      shortBlocks_ = false;
      cleanRun_ = 0;
    }
    bytes = std::min(size, bytes + (whole ? 1024 : 128));
  }
};

enum class Receiver { Asked, Zmodem, Silent };
const int kNoiseRun = 4096;  // characters of noise read before a rest

// Before a send: waits for the receiver's start character, as the driver would (up to its
// start limit of 60 s), and hands it back for the driver, so that a ZMODEM receiver (ZRINIT)
// is recognised instead of waited for. Ctrl-C and a port's error are left to the driver.
Receiver AwaitStartCharacter(int port) {
  ZmodemStart start;
  double begun = NowSeconds();
  int noise = 0;  // characters read since the last rest
  InputWait wait;
  while (!g_interrupted) {
    int c = SioGetc(port);
    if (c >= 0) wait.Took();
    if (c == 'C' || c == 0x15) {
      SioUnGetc(port, c);
      return Receiver::Asked;
    }
    if (c < 0 && c != SIO_NO_DATA) return Receiver::Asked;
    if (c >= 0 && start.Feed(static_cast<unsigned char>(c)) == ZmPeer::Receiver)
      return Receiver::Zmodem;
    // Noise that never stops neither holds the limit off nor keeps the processor busy: the
    // limit counts whatever arrives, and a run of noise is followed by a rest.
    if (c >= 0 && ++noise < kNoiseRun) continue;
    double left = 60 - (NowSeconds() - begun);
    if (left <= 0) return Receiver::Silent;
    if (c >= 0)
      SleepMs(50);
    else
      wait.Sleep(static_cast<int>(left * 1000) + 1);
    noise = 0;
  }
  return Receiver::Asked;
}

}  // namespace

// In batch mode the driver ends every transfer with the block that closes the batch: once a
// file's EOT is acknowledged it empties the name and waits for the receiver's start character
// to send that block. To send several files in one batch the session hands over to the next
// file at that moment (state 203 or 204 with the name empty), before the closing block goes
// out; a start character the driver has already taken is handed back with SioUnGetc, so the
// next file's header answers it. After the last file the closing block goes out; a receiver
// that has acknowledged every file and then leaves without answering it (lrzsz's rb can) has
// every file all the same: that is a success with a warning, not a failed send.
int RunXySend(const TransferOptions& o, int port, const PortTarget& target,
              const std::vector<SendItem>& items) {
  bool batch = o.protocol == Protocol::YModem;
  bool oneK = o.protocol != Protocol::XModem;
  Receiver receiver = AwaitStartCharacter(port);
  if (receiver == Receiver::Zmodem) {
    StopZmodemPeer(port);
    std::fprintf(stderr, "sioxfer: %s\n", ZmodemPeerAdvice(ZmPeer::Receiver).c_str());
    return kExitFailed;
  }
  if (receiver == Receiver::Silent) {
    ReportFailure("sending " + ShownText(items.front().shown), target, XY_NO_STARTUP, true);
    return kExitFailed;
  }
  xyAcquire(port);
  xyDebug(o.verbose > 3 ? 3 : o.verbose);
  SetDriverLine(port, o, target);
  int status = kExitOk;
  int startChar = -1;  // a start character taken by the previous file's transfer
  ProgressState progress;
  progress.retryWord = "repeat";  // blocks sent again: after a NAK, a time-out or a bad answer
  long long batchTotal = 0, batchDone = 0;
  for (const SendItem& item : items) batchTotal += item.size;
  double batchStart = NowSeconds();
  for (size_t i = 0; i < items.size(); i++) {
    const SendItem& item = items[i];
    bool last = i + 1 == items.size();
    if (!EnterDirectory(item.dir)) {
      status = kExitFailed;
      break;
    }
    if (items.size() > 1)
      ProgressBatch(progress, static_cast<int>(i) + 1, static_cast<int>(items.size()), batchDone,
                    batchTotal);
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
    bool closing = false;  // the file's EOT was acknowledged; only the closing block is left
    DriveEnd end = Drive(port, o, target, &progress, [&] {
      // The closing pass of a batch starts its count again: keep the file's.
      naks = std::max(naks, xyGetParameter(port, XY_GET_ERROR_COUNT));
      int state = xyGetParameter(port, XY_GET_STATE);
      estimate.Update(xyGetParameter(port, XY_GET_BLOCK_NBR), naks);
      ProgressUpdate(progress, estimate.bytes, naks);
      if (!batch || closing) return false;
      if (last) {
        closing = CurrentName().empty();  // emptied only when the EOT is acknowledged
        return false;
      }
      if ((state != 203 && state != 204) || !CurrentName().empty()) return false;
      if (state == 204) startChar = xyGetParameter(port, XY_GET_LAST_RX_CHAR) & 0xFF;
      return true;
    });
    int code = xyGetParameter(port, XY_GET_RESULT);
    int closingCode = 0;  // how the closing block failed, every file acknowledged
    if (end == DriveEnd::Ended && closing && code != 0) std::swap(code, closingCode);
    if (end != DriveEnd::Interrupted && code == 0) ProgressUpdate(progress, item.size, progress.naks);
    ProgressEnd(progress);
    if (end == DriveEnd::Interrupted) {
      ReportCancelled("sending " + ShownText(item.shown) + " stopped and the receiver was told");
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
      std::fprintf(ReportStream(), "Sent %s (%lld bytes) in %.1f s, %s, %s\n",
                   ShownText(item.shown).c_str(), item.size, t,
                   RateText(t > 0 ? item.size / t : 0).c_str(), RetryText(progress).c_str());
      std::fflush(ReportStream());
    }
    batchDone += item.size;
    if (last && items.size() > 1 && !o.quiet) {
      double t = NowSeconds() - batchStart;
      std::fprintf(ReportStream(), "Sent the batch of %zu files (%lld bytes) in %.1f s, %s\n",
                   items.size(), batchTotal, t, RateText(t > 0 ? batchTotal / t : 0).c_str());
      std::fflush(ReportStream());
    }
    if (closingCode != 0)
      std::fprintf(stderr,
                   "sioxfer: warning: every file was delivered and acknowledged, but the receiver "
                   "did not confirm the end of the batch: %s\n",
                   DescribeResult(closingCode).c_str());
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
  SetDriverLine(port, o, target);
  xyStartRx(port, plan.name.empty() ? nullptr : plan.name.c_str(),
            o.checksum ? XY_NAK_CHAR : XY_CRC_CHAR, batch ? 1 : 0);

  ProgressState progress;
  bool showing = false;      // a file's progress is on display
  std::string current;       // the file being received (its name in the private folder)
  std::string refused;       // a header named this existing file
  long long refusedSize = -1;  // ... or announced this size, past --max-size
  std::string tooLarge;      // this file's data went past --max-size
  double fileStart = 0;
  double sizeLookedAt = 0;   // when the received file's size was last looked up
  int files = 0;             // files moved to their names
  long long batchBytes = 0;  // bytes of the files moved
  double batchStart = NowSeconds();  // (from the first header)
  bool batchBegun = false;
  bool misplaced = false;    // a complete file could not be moved to its name
  std::set<std::string> received;  // names of this batch (a repeat goes under --rename's rule)
  bool repeated = false;     // the current file's name repeats one of them
  // The file is complete: it goes to its name.
  auto placeFile = [&](const std::string& name) {
    long long size = area.Size(name);
    ProgressUpdate(progress, size, progress.naks);
    ProgressEnd(progress);
    showing = false;
    std::string placed;
    if (!area.Place(name, repeated ? ExistingFile::Rename : o.existing, placed)) {
      misplaced = true;
      return;
    }
    received.insert(name);
    files++;
    batchBytes += size > 0 ? size : 0;
    if (o.quiet) return;
    double t = NowSeconds() - fileStart;
    std::fprintf(ReportStream(), "Received %s (%lld bytes) in %.1f s, %s", area.Shown(name).c_str(),
                 size, t, RetryText(progress).c_str());
    if (placed != name && repeated)
      std::fprintf(ReportStream(), "; a file of that name came earlier in this batch, so this one is %s",
                   area.Shown(placed).c_str());
    else if (placed != name)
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
  SenderWatch watch(port, o.timeoutSecs > 0 ? o.timeoutSecs : 4);
  ZmPeer peer = ZmPeer::None;
  auto look = [&](bool& stop) {
    bool took = watch.Look(xyGetParameter(port, XY_GET_STATE), peer);
    stop = peer == ZmPeer::Sender;
    return took;
  };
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
      repeated = received.count(current) != 0;
      std::string sent = HeaderName();
      if (NameMadeSafe(sent, current) && !o.quiet)
        Note(&progress, "sioxfer: the sender's name \"" + ShownText(sent) +
                            "\" holds control or formatting characters; the file is stored as " +
                            area.Shown(current));
      long long size = xyGetParameter(port, XY_GET_FILE_SIZE);
      if (o.maxSize >= 0 && size > o.maxSize) refusedSize = size;
      if ((o.existing == ExistingFile::Refuse && !repeated && area.Taken(current)) ||
          refusedSize >= 0) {
        refused = current;
        return false;
      }
      if (!batchBegun) batchStart = NowSeconds();
      batchBegun = true;
      // The sender tells each file's length in its header, not the batch's.
      ProgressBatch(progress, files + 1, 0, batchBytes, -1);
      ProgressBegin(progress, !o.quiet && o.progress, current, size > 0 ? size : -1);
      showing = true;
      fileStart = NowSeconds();
    }
    // The file's size is looked up at most every 50 ms, not at every step (a stat per block
    // cost as much as the rest of the receiver's step; the driver writes 8 KiB at a time, so
    // a size still 0 is no reason to look again sooner).
    if (showing && NowSeconds() - sizeLookedAt >= 0.05) {
      long long bytes = area.Size(current);
      sizeLookedAt = NowSeconds();
      ProgressUpdate(progress, bytes < 0 ? 0 : bytes, naks);
      if (o.maxSize >= 0 && bytes > o.maxSize) {
        tooLarge = current;
        return true;
      }
    } else {
      progress.naks = naks;
    }
    if (batch && showing && state == 300) placeFile(current);  // its EOT was acknowledged
    return false;
  }, look);
  if (peer == ZmPeer::Sender) {
    // Nothing was received: the sender speaks ZMODEM.
    xyAbort(port);
    DrainMessages(o, target, &progress);
    xyRelease(port);
    EnterDirectory(plan.dir);
    if (!o.protocolGiven && batch && plan.name.empty()) return kSwitchToZmodem;
    StopZmodemPeer(port);
    std::fprintf(stderr, "sioxfer: %s\n", ZmodemPeerAdvice(peer).c_str());
    return kExitFailed;
  }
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
    if (files > 1 && !o.quiet) {
      double t = NowSeconds() - batchStart;
      std::fprintf(ReportStream(), "Received the batch of %d files (%lld bytes) in %.1f s\n", files,
                   batchBytes, t);
      std::fflush(ReportStream());
    }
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
    ReportCancelled("the sender was told to stop");
  }
  // Say what is left on disk: the file in progress stays, partial, beside its name.
  if (showing && area.Taken(current))
    std::fprintf(stderr, "  the existing %s is unchanged\n", area.Shown(current).c_str());
  if (area.KeepPartial() == 0 && files == 0 && refused.empty())
    std::fprintf(stderr, "  nothing was received; no file was kept\n");
  return kExitFailed;
}
