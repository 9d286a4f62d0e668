// nullmodem: the virtual null-modem cable as a program. Runs until SIGINT or SIGTERM, then
// prints what crossed and removes its links.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cable.h"

namespace {

// The handler's only effect is to set this flag; RunCable polls it through the pointer passed by
// main, so the links are removed in normal code rather than inside a signal handler.
volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

// Returns 2 so that main can end with it directly, apart from RunCable's 0 and 1; --help drops the
// value and exits 0.
int Usage() {
  std::fprintf(stderr,
               "usage: nullmodem LINK_A LINK_B [--baud N] [--bit-errors RATE] [--drop RATE]\n"
               "                 [--dup RATE] [--garbage RATE] [--seed N]\n"
               "Makes two pseudo-terminals named by the links LINK_A and LINK_B and joins them\n"
               "like a null-modem cable. --baud paces each direction at N bit/s (8N1); the RATEs\n"
               "are per-byte probabilities (0..1) of a flipped bit, a lost byte, a doubled byte\n"
               "and a burst of 1..8 random bytes. Prints \"ready\" when the links exist.\n");
  return 2;
}

// The whole text must be a number: "0.01x" stops at 'x' and fails, and "nan" fails both
// comparisons. The rate is written even when the result is false.
bool ParseRate(const char* text, double& rate) {
  char* end = nullptr;
  rate = std::strtod(text, &end);
  return end != text && *end == '\0' && rate >= 0.0 && rate <= 1.0;
}

// strtoull would turn "-1" into 18446744073709551615 and empty text into 0, so both are refused
// first; errno catches overflow.
bool ParseNumber(const char* text, unsigned long long& value) {
  if (*text == '-' || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text, &end, 10);
  return errno == 0 && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  CableOptions options;
  options.name = "nullmodem";
  int links = 0;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      Usage();
      return 0;
    }
    if (arg.rfind("--", 0) == 0) {
      if (i + 1 >= argc) return Usage();
      // Taking the value here moves i past it, so it is never read as an option or link name.
      const char* value = argv[++i];
      unsigned long long number = 0;
      bool ok = true;
      if (arg == "--baud") {
        // Zero is refused because it means no pacing in CableOptions; the upper limit also fits a
        // 32-bit long.
        ok = ParseNumber(value, number) && number > 0 && number <= 100000000ull;
        options.baud = static_cast<long>(number);
      } else if (arg == "--seed") {
        ok = ParseNumber(value, number);
        options.seed = number;
        // Lets an explicit seed of 0 count as given.
        options.seedGiven = true;
      } else if (arg == "--bit-errors") {
        ok = ParseRate(value, options.bitErrors);
      } else if (arg == "--drop") {
        ok = ParseRate(value, options.drop);
      } else if (arg == "--dup") {
        ok = ParseRate(value, options.dup);
      } else if (arg == "--garbage") {
        ok = ParseRate(value, options.garbage);
      } else {
        ok = false;
      }
      if (!ok) {
        std::fprintf(stderr, "nullmodem: bad option %s %s\n", arg.c_str(), value);
        return Usage();
      }
    } else if (links == 0) {
      options.linkA = arg;
      links++;
    } else if (links == 1) {
      options.linkB = arg;
      links++;
    } else {
      return Usage();
    }
  }
  if (links != 2) return Usage();

  struct sigaction action{};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  // With SIGPIPE ignored, writing to a closed output pipe fails with an error instead of killing
  // the process before its links are removed.
  std::signal(SIGPIPE, SIG_IGN);
  return RunCable(options, &g_stop);
}
