// The progress display of a transfer: one line redrawn in place on a terminal, plain lines
// every few seconds otherwise, nothing with -q. Messages printed meanwhile go through Note so
// that they do not end up in the middle of the progress line.
#pragma once

#include <cstdio>
#include <string>

struct ProgressState {
  bool enabled = false;
  bool terminal = false;
  bool showNaks = true;   // XMODEM and YMODEM count retries; ASCII has none
  const char* retryWord = "NAK";  // what the count is: "NAK" (receiver), "repeat" (sender)
  std::string name;       // as shown: escaped
  long long total = -1;   // -1: not known
  long long bytes = 0;
  int naks = 0;
  double start = 0.0;     // when the file began
  double firstByte = -1;  // when the first bytes moved (the rate counts from here)
  double lastGrowth = -1; // when the bytes last grew (the rate counts up to here)
  double longestStep = 0; // the longest time between two growths once bytes moved
  double lastDraw = -1e9;
  bool lineShown = false; // a progress line is on the terminal without its newline
  // A batch (set by ProgressBatch, kept over ProgressBegin): this file's number from 1 (0: no
  // batch) of how many (0: not known), and the bytes of the files before it and of the whole
  // batch (-1: not known).
  int fileNumber = 0;
  int fileCount = 0;
  long long batchDone = 0;
  long long batchTotal = -1;
};

// name may come from the line: it is shown escaped.
void ProgressBegin(ProgressState& p, bool enabled, const std::string& name, long long total,
                   bool showNaks = true);
// The place of the next file in a batch; call before its ProgressBegin.
void ProgressBatch(ProgressState& p, int fileNumber, int fileCount, long long batchDone,
                   long long batchTotal);
// Called often; draws at most ten times a second (terminal) or every five seconds (otherwise).
void ProgressUpdate(ProgressState& p, long long bytes, int naks);
// Draws the final state and ends the line.
void ProgressEnd(ProgressState& p);
// Prints one line to stderr without breaking the progress display.
void Note(ProgressState* p, const std::string& line);
// "12.3 KiB/s"-style rate and "1:05"-style durations.
std::string RateText(double bytesPerSecond);
std::string DurationText(double seconds);
// "3 NAKs", "1 repeat": the progress's retry count in its word.
std::string RetryText(const ProgressState& p);

// Where the summaries of a transfer ("Sent ...", "Received ...") and echoed text go: standard
// output, or standard error once the line itself is standard output.
FILE* ReportStream();
void ReportToStandardError();
