// Naming, mapping and opening the port of a transfer, with errors a person understands.
#pragma once

#include <string>

#include "options.h"

struct PortTarget {
  int com = 0;           // 1..16: the serial library's port is com - 1
  std::string device;    // the device path behind it
  std::string label;     // how messages name it: "COM3 (/dev/ttyS2)" or "/dev/ttyUSB0"
  bool byPath = false;   // --port gave the device path (the COM number is only the map's)
  bool standardIo = false;  // the line is standard input and output ("-")
};

// Works out which device a --port value means and checks that it exists, before anything is
// opened. A device path, or "-" for standard input and output, is given a COM number through
// the platform's device map (the variable OVIK_COM<n> of this process). Returns kExitOk,
// kExitUsage for a malformed name, or kExitFailed for a device that is not there; the reason
// is printed.
int ResolvePort(const std::string& spec, PortTarget& target);

// True for a port on a serial device server (rfc2217://HOST:PORT, tcp://HOST:PORT), which the
// platform opens itself: there is no device file to check.
bool IsNetworkPort(const std::string& spec);

// True when the device is a pseudo-terminal (following links): its rate is only a setting.
bool IsPseudoTerminal(const std::string& device);

// Opens the port with the line settings (on standard input and output only those that the
// command line named). Returns the port number (0..15), or -1 after printing
// why it could not be opened (busy, missing, no permission, settings refused).
int OpenPort(const PortTarget& target, const LineOptions& line, int rxQueue, int txQueue);

// A driver's trace message as shown: escaped, and naming the device instead of the COM number
// it was mapped to when --port gave a device path ("COM1: Packet 3 ACKed" becomes
// "/dev/ttyUSB0: Packet 3 ACKed").
std::string ShownTrace(const PortTarget& target, const std::string& text);

// "sioxfer: WHAT over PORT failed: CODE (...)" and advice; a transfer that ended with the
// port's error (SIO_WIN32_ERROR) is told as "sioxfer: WHAT stopped: the port PORT was lost".
void ReportFailure(const std::string& what, const PortTarget& target, int code, bool sending);

// Waits (up to about a second) for the transmit queue to empty, then closes the port.
void ClosePort(int port);

// Sleeps about the given number of milliseconds.
void SleepMs(int ms);
// A monotonic clock in seconds.
double NowSeconds();
