// The watch on the line (line_watch.h): one tap on the platform's devices, which counts CANs
// when a typed cancel is watched for and feeds the trace when one is written.
#include "line_watch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "line_tap.h"
#include "line_trace.h"
#include "session.h"
#include "shown_text.h"

namespace {

const int kCancelCans = 5;

struct Watch {
  bool cancelWatched = false;
  int cansInARow = 0;
  bool cancelTyped = false;
  std::FILE* traceFile = nullptr;
  bool traceOwnsFile = false;
  std::unique_ptr<LineTrace> trace;
};
Watch g_watch;

void OnBytes(void*, plat::TapDirection direction, const uint8_t* bytes, size_t count) {
  bool in = direction == plat::TapDirection::In;
  if (g_watch.trace) g_watch.trace->Bytes(in, bytes, count);
  if (!in || !g_watch.cancelWatched) return;
  for (size_t i = 0; i < count; i++) {
    g_watch.cansInARow = bytes[i] == 0x18 ? g_watch.cansInARow + 1 : 0;
    if (g_watch.cansInARow >= kCancelCans && !g_watch.cancelTyped) {
      g_watch.cancelTyped = true;
      g_interrupted = 1;  // the session cancels as for Ctrl-C; ReportCancelled says why
    }
  }
}

void Install() { plat::SetLineTap(OnBytes, nullptr); }

}  // namespace

bool LineIsOwnTerminal(const PortTarget& target) {
  if (!target.standardIo || !isatty(STDIN_FILENO) || !isatty(STDERR_FILENO)) return false;
  struct stat in{}, err{};
  return fstat(STDIN_FILENO, &in) == 0 && fstat(STDERR_FILENO, &err) == 0 && in.st_rdev == err.st_rdev;
}

void WatchForTypedCancel() {
  g_watch.cancelWatched = true;
  Install();
}

bool CancelWasTyped() { return g_watch.cancelTyped; }

bool TypedCancelWatched() { return g_watch.cancelWatched; }

void ReportCancelled(const std::string& what) {
  if (g_watch.cancelTyped) std::fputs("\nsioxfer: Ctrl-X five times: stopping\n", stderr);
  std::fprintf(stderr, "sioxfer: cancelled; %s\n", what.c_str());
}

bool StartTrace(const std::string& where, Protocol protocol) {
  if (where == "-") {
    g_watch.traceFile = stderr;
  } else {
    g_watch.traceFile = std::fopen(where.c_str(), "w");
    if (g_watch.traceFile == nullptr) {
      std::fprintf(stderr, "sioxfer: cannot write the trace to %s: %s\n", ShownText(where).c_str(),
                   std::strerror(errno));
      return false;
    }
    g_watch.traceOwnsFile = true;
  }
  // The reading of blocks and answers fits XMODEM and YMODEM only.
  bool xymodem = protocol != Protocol::Ascii && protocol != Protocol::ZModem;
  g_watch.trace.reset(new LineTrace(g_watch.traceFile, xymodem));
  Install();
  return true;
}

void StopWatching() {
  plat::SetLineTap(nullptr, nullptr);
  if (g_watch.trace) g_watch.trace->Finish();
  g_watch.trace.reset();
  if (g_watch.traceOwnsFile) std::fclose(g_watch.traceFile);
  g_watch.traceFile = nullptr;
  g_watch.traceOwnsFile = false;
}
