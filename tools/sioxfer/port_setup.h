// Naming, mapping and opening the port of a transfer, with errors a person understands.
#pragma once

#include <string>

#include "options.h"

struct PortTarget {
  int com = 0;           // 1..16: the serial library's port is com - 1
  std::string device;    // the device path behind it
  std::string label;     // how messages name it: "COM3 (/dev/ttyS2)" or "/dev/ttyUSB0"
};

// Works out which device a --port value means and checks that it exists, before anything is
// opened. A device path is given a COM number through the platform's device map (the variable
// OVIK_COM<n> of this process). Returns kExitOk, kExitUsage for a malformed name, or
// kExitFailed for a device that is not there; the reason is printed.
int ResolvePort(const std::string& spec, PortTarget& target);

// Opens the port with the line settings. Returns the port number (0..15), or -1 after printing
// why it could not be opened (busy, missing, no permission, settings refused).
int OpenPort(const PortTarget& target, const LineOptions& line, int rxQueue, int txQueue);

// Waits (up to about a second) for the transmit queue to empty, then closes the port.
void ClosePort(int port);

// Sleeps about the given number of milliseconds.
void SleepMs(int ms);
// A monotonic clock in seconds.
double NowSeconds();
