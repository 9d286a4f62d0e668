// The serial devices of a machine, read from sysfs and /dev without opening any of them (an
// open can switch DTR and reset a board): their kind, driver, USB identity, stable names under
// /dev/serial, and whether a program holds them by a lock file. Every path is read under a
// root, "" for the machine itself and a fabricated tree in the tests.
#pragma once

#include <string>
#include <vector>

struct SerialDevice {
  std::string name;        // ttyUSB0
  std::string path;        // /dev/ttyUSB0, as the machine names it (without the root)
  std::string driver;      // ftdi_sio, cdc_acm, serial, ...
  std::string vendorId;    // USB idVendor, 4 hex digits; empty when not USB
  std::string productId;   // USB idProduct
  std::string manufacturer;
  std::string product;
  std::string serial;      // the adapter's serial number
  std::vector<std::string> byId;    // /dev/serial/by-id/... naming it
  std::vector<std::string> byPath;  // /dev/serial/by-path/...
  int lockPid = 0;         // a living process whose lock file names the device, or 0
  std::string lockProgram; // its program (from /proc/PID/comm)
};

// Every serial device: ttyS with a UART behind it, ttyUSB, ttyACM, ttyAMA, rfcomm and the
// other ttys with a device behind them, and the pseudo-terminals that a lock file names or
// OVIK_COM<n> maps. Sorted by name, numbers in numeric order.
std::vector<SerialDevice> ScanSerialDevices(const std::string& root);

// The device that usb:WHAT names (WHAT a serial number, or VENDOR:PRODUCT in hex), as its path
// on the machine. False, with the reason printed, when none or several do.
bool FindUsbDevice(const std::string& root, const std::string& what, std::string& path);

// The root for the scans: SIOXFER_ROOT, or "" for the machine itself.
std::string DeviceRoot();
