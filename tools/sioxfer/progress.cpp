// Progress display: file name, bytes and total, per cent, rate, time left and NAKs, on stderr.
// On a terminal the line is cut to its width, so that redrawing it in place never wraps.
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "port_setup.h"
#include "shown_text.h"

namespace {

const double kTerminalInterval = 0.1;
const double kPlainInterval = 5.0;

FILE* g_reportStream = nullptr;  // null: standard output

const double kStallSeconds = 2.0;  // no bytes for this long: the line is said to be quiet

// "1:05 left" for count bytes at the rate, or "" when there is no rate.
std::string LeftText(long long count, double rate) {
  if (rate <= 0 || count <= 0) return "";
  return DurationText(count / rate) + " left";
}

// The figures of the line: bytes and total, per cent, rate, time left and retries; in a batch,
// which file of how many and the batch's bytes. The rate counts up to the last growth, so that
// a stalled line shows the quiet time instead of a time left that keeps growing.
std::string Figures(const ProgressState& p, double now) {
  char text[400];
  double elapsed = p.firstByte >= 0 ? p.lastGrowth - p.firstByte : 0.0;
  double rate = elapsed > 0.2 ? p.bytes / elapsed : 0.0;
  double quiet = p.lastGrowth >= 0 ? now - p.lastGrowth : 0.0;
  // On a slow line the count grows a block at a time: quiet means longer than those steps.
  bool stalled = quiet >= std::max(kStallSeconds, 2.5 * p.longestStep);
  std::string pct = "";
  std::string left = "";
  char buffer[64];
  if (p.total > 0) {
    std::snprintf(buffer, sizeof buffer, " %3d%%", static_cast<int>(p.bytes * 100 / p.total));
    pct = buffer;
    if (p.bytes < p.total && !stalled) left = LeftText(p.total - p.bytes, rate);
  }
  if (stalled && (p.total < 0 || p.bytes < p.total))
    left = "line quiet " + DurationText(quiet);
  if (!left.empty()) left = ", " + left;
  std::string total = p.total >= 0 ? "/" + std::to_string(p.total) : "";
  std::string retries = p.showNaks ? ", " + RetryText(p) : "";
  std::string batch = "";
  if (p.fileNumber > 0) {
    batch = "; file " + std::to_string(p.fileNumber);
    if (p.fileCount > 0) batch += " of " + std::to_string(p.fileCount);
    long long done = p.batchDone + p.bytes;
    batch += ", " + std::to_string(done);
    if (p.batchTotal >= 0) {
      batch += "/" + std::to_string(p.batchTotal) + " bytes";
      if (p.batchTotal > 0) {
        std::snprintf(buffer, sizeof buffer, " %d%%", static_cast<int>(done * 100 / p.batchTotal));
        batch += buffer;
      }
      std::string batchLeft = stalled ? "" : LeftText(p.batchTotal - done, rate);
      if (!batchLeft.empty()) batch += ", " + batchLeft;
    } else {
      batch += " bytes";
    }
    batch += " of the batch";
  }
  std::snprintf(text, sizeof text, "%lld%s bytes%s, %s%s%s%s", p.bytes, total.c_str(), pct.c_str(),
                RateText(rate).c_str(), left.c_str(), retries.c_str(), batch.c_str());
  return text;
}

// The terminal's width in columns, or 0 when it is not known.
int TerminalWidth() {
  winsize ws{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 0;
}

// Columns of a text, a UTF-8 sequence counting as one.
size_t Columns(const std::string& text) {
  size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) n++;
  return n;
}

// The first columns of a text, not cutting a UTF-8 sequence.
std::string FirstColumns(const std::string& text, size_t columns) {
  size_t count = 0, i = 0;
  for (; i < text.size(); i++) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == columns) break;
    count++;
  }
  return text.substr(0, i);
}

// "name: figures" in fewer columns than the terminal has (the last column would wrap on some
// terminals): a long name gives way first, shortened with "...", then the figures are cut.
std::string FittedLine(const ProgressState& p, const std::string& figures) {
  std::string line = p.name + ": " + figures;
  int width = TerminalWidth();
  if (width <= 1 || Columns(line) < static_cast<size_t>(width)) return line;
  size_t room = static_cast<size_t>(width) - 1;
  size_t need = Columns(figures) + 2;
  if (room > need + 3) return FirstColumns(p.name, room - need - 3) + "...: " + figures;
  return FirstColumns(line, room);
}

void Draw(ProgressState& p, double now) {
  if (p.terminal) {
    std::fprintf(stderr, "\r%s\033[K", FittedLine(p, Figures(p, now)).c_str());
    p.lineShown = true;
  } else {
    std::fprintf(stderr, "%s: %s\n", p.name.c_str(), Figures(p, now).c_str());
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

void ProgressBegin(ProgressState& p, bool enabled, const std::string& name, long long total,
                   bool showNaks) {
  p.enabled = enabled;
  p.terminal = isatty(STDERR_FILENO) != 0;
  p.showNaks = showNaks;
  p.name = ShownText(name);
  p.total = total;
  p.bytes = 0;
  p.naks = 0;
  p.start = NowSeconds();
  p.firstByte = -1;
  p.lastGrowth = -1;
  p.longestStep = 0;
  p.lastDraw = p.terminal ? -1e9 : p.start;  // plain lines: the first after a few seconds
  p.lineShown = false;
}

void ProgressBatch(ProgressState& p, int fileNumber, int fileCount, long long batchDone,
                   long long batchTotal) {
  p.fileNumber = fileNumber;
  p.fileCount = fileCount;
  p.batchDone = batchDone;
  p.batchTotal = batchTotal;
}

std::string RetryText(const ProgressState& p) {
  return std::to_string(p.naks) + " " + p.retryWord + (p.naks == 1 ? "" : "s");
}

void ProgressUpdate(ProgressState& p, long long bytes, int naks) {
  double now = NowSeconds();
  if (bytes > 0 && p.firstByte < 0) p.firstByte = now;
  if (bytes > p.bytes || p.lastGrowth < 0) {
    if (p.lastGrowth >= 0 && p.bytes > 0) p.longestStep = std::max(p.longestStep, now - p.lastGrowth);
    p.lastGrowth = now;
  }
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

FILE* ReportStream() { return g_reportStream != nullptr ? g_reportStream : stdout; }

void ReportToStandardError() { g_reportStream = stderr; }
