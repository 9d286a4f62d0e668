// Saved settings of standard input and output, put back from the signal handler that quits at
// once (only async-signal-safe calls there: tcsetattr and fcntl).
#include "terminal_guard.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

namespace {

struct Saved {
  bool terminal = false;
  termios settings{};
  int flags = -1;
};
Saved g_saved[2];
volatile sig_atomic_t g_haveSaved = 0;

}  // namespace

void SaveTerminalState() {
  for (int fd = 0; fd < 2; fd++) {
    Saved& s = g_saved[fd];
    s.terminal = isatty(fd) != 0 && tcgetattr(fd, &s.settings) == 0;
    s.flags = fcntl(fd, F_GETFL);
  }
  g_haveSaved = 1;
}

void RestoreTerminalState() {
  if (!g_haveSaved) return;
  for (int fd = 0; fd < 2; fd++) {
    const Saved& s = g_saved[fd];
    if (s.terminal) (void)tcsetattr(fd, TCSANOW, &s.settings);
    if (s.flags >= 0) (void)fcntl(fd, F_SETFL, s.flags);
  }
}
