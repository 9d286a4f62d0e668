// Progress display: file name, bytes and total, per cent, rate, time left and NAKs, on stderr.
#include "progress.h"

#include <unistd.h>

#include <cstdio>

#include "port_setup.h"

namespace {

const double kTerminalInterval = 0.1;
const double kPlainInterval = 5.0;

std::string Line(const ProgressState& p, double now) {
  char text[256];
  double elapsed = p.firstByte >= 0 ? now - p.firstByte : 0.0;
  double rate = elapsed > 0.2 ? p.bytes / elapsed : 0.0;
  std::string pct = "";
  std::string left = "";
  char buffer[64];
  if (p.total > 0) {
    std::snprintf(buffer, sizeof buffer, " %3d%%", static_cast<int>(p.bytes * 100 / p.total));
    pct = buffer;
    if (rate > 0 && p.bytes < p.total)
      left = ", " + DurationText((p.total - p.bytes) / rate) + " left";
  }
  std::string total = p.total >= 0 ? "/" + std::to_string(p.total) : "";
  std::snprintf(text, sizeof text, "%s: %lld%s bytes%s, %s%s, %d NAK%s", p.name.c_str(), p.bytes,
                total.c_str(), pct.c_str(), RateText(rate).c_str(), left.c_str(), p.naks,
                p.naks == 1 ? "" : "s");
  return text;
}

void Draw(ProgressState& p, double now) {
  if (p.terminal) {
    std::fprintf(stderr, "\r%s\033[K", Line(p, now).c_str());
    p.lineShown = true;
  } else {
    std::fprintf(stderr, "%s\n", Line(p, now).c_str());
  }
  std::fflush(stderr);
  p.lastDraw = now;
}

}  // namespace

std::string RateText(double bytesPerSecond) {
  char text[32];
  if (bytesPerSecond >= 1024.0 * 1024.0)
    std::snprintf(text, sizeof text, "%.1f MiB/s", bytesPerSecond / (1024.0 * 1024.0));
  else
    std::snprintf(text, sizeof text, "%.1f KiB/s", bytesPerSecond / 1024.0);
  return text;
}

std::string DurationText(double seconds) {
  long s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

void ProgressBegin(ProgressState& p, bool enabled, const std::string& name, long long total) {
  p.enabled = enabled;
  p.terminal = isatty(STDERR_FILENO) != 0;
  p.name = name;
  p.total = total;
  p.bytes = 0;
  p.naks = 0;
  p.start = NowSeconds();
  p.firstByte = -1;
  p.lastDraw = p.terminal ? -1e9 : p.start;  // plain lines: the first after a few seconds
  p.lineShown = false;
}

void ProgressUpdate(ProgressState& p, long long bytes, int naks) {
  double now = NowSeconds();
  if (bytes > 0 && p.firstByte < 0) p.firstByte = now;
  p.bytes = bytes;
  p.naks = naks;
  if (!p.enabled) return;
  double interval = p.terminal ? kTerminalInterval : kPlainInterval;
  // Plain lines begin with the first bytes: a log need not record the wait for the other end.
  if (!p.terminal && bytes == 0) return;
  if (now - p.lastDraw >= interval) Draw(p, now);
}

void ProgressEnd(ProgressState& p) {
  if (!p.enabled) return;
  if (p.terminal) {
    Draw(p, NowSeconds());
    std::fputc('\n', stderr);
    p.lineShown = false;
  }
  std::fflush(stderr);
}

void Note(ProgressState* p, const std::string& line) {
  if (p != nullptr && p->lineShown) {
    std::fputs("\r\033[K", stderr);
    p->lineShown = false;
    p->lastDraw = -1e9;  // redraw at the next update
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}
