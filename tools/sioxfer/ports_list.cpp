// sioxfer ports: the serial devices of this machine (ports_scan.h), each with what tells it
// apart (driver, USB identity, its /dev/serial names), whether a program holds it, the COM
// number it maps to and a --port name that survives re-plugging; then the COM numbers mapped
// to anything else (a network port, standard input and output, a path that is gone).
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ovik32.h>

#include "options.h"
#include "ports_scan.h"
#include "port_setup.h"
#include "session.h"
#include "shown_text.h"

namespace {

std::string Canonical(const std::string& path) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) != nullptr) return buffer;
  return path;
}

std::string Mapped(int n) {
  const char* mapped = std::getenv(("OVIK_COM" + std::to_string(n)).c_str());
  return mapped != nullptr ? mapped : "";
}

// The COM number through which the library reaches a device, as text.
std::string ComOf(const std::string& path) {
  std::string real = Canonical(path);
  for (int n = 1; n <= SIO_MAX_PORTS; n++) {
    std::string mapped = Mapped(n);
    if (mapped.empty() || Canonical(mapped) != real) continue;
    std::string var = "OVIK_COM" + std::to_string(n);
    return "COM" + std::to_string(n) + " (" + var + (mapped == path ? "" : "=" + ShownText(mapped)) + ")";
  }
  const char* prefix = "/dev/ttyS";
  if (real.compare(0, std::strlen(prefix), prefix) == 0) {
    int k = std::atoi(real.c_str() + std::strlen(prefix));
    if (k < SIO_MAX_PORTS && Mapped(k + 1).empty()) return "COM" + std::to_string(k + 1);
  }
  return "no COM number";
}

// "FTDI FT232R USB UART, USB 0403:6001, serial A12345, driver ftdi_sio"
std::string Identity(const SerialDevice& d) {
  std::vector<std::string> parts;
  std::string made = d.manufacturer;
  if (!d.product.empty()) made += (made.empty() ? "" : " ") + d.product;
  if (!made.empty()) parts.push_back(made);
  if (!d.vendorId.empty()) parts.push_back("USB " + d.vendorId + ":" + d.productId);
  if (!d.serial.empty()) parts.push_back("serial " + d.serial);
  if (!d.driver.empty()) parts.push_back("driver " + d.driver);
  std::string text;
  for (const std::string& p : parts) text += (text.empty() ? "" : ", ") + p;
  return ShownText(text);
}

// The steadiest name for --port: its by-id link, else usb:SERIAL, else the path.
std::string SteadyName(const SerialDevice& d) {
  if (!d.serial.empty()) return "usb:" + d.serial;
  if (!d.byId.empty()) return d.byId.front();
  return d.path;
}

}  // namespace

int RunPorts() {
  std::vector<SerialDevice> devices = ScanSerialDevices(DeviceRoot());
  std::vector<std::string> others;  // COM numbers mapped to what is not among the devices
  for (int n = 1; n <= SIO_MAX_PORTS; n++) {
    std::string mapped = Mapped(n);
    if (mapped.empty()) continue;
    bool listed = false;
    for (const SerialDevice& d : devices) listed = listed || Canonical(d.path) == Canonical(mapped);
    if (listed) continue;
    std::string var = "OVIK_COM" + std::to_string(n);
    struct stat st{};
    std::string what = IsNetworkPort(mapped) ? "network port"
                       : mapped == "-"       ? "standard input and output"
                       : stat(mapped.c_str(), &st) == 0 ? "mapped device"
                                                         : "mapped, does not exist";
    char line[512];
    std::snprintf(line, sizeof line, "%-40s COM%d (%s): %s", ShownText(mapped).c_str(), n,
                  var.c_str(), what.c_str());
    others.push_back(line);
  }
  if (devices.empty() && others.empty()) {
    std::printf("No serial devices found.\n"
                "A USB adapter appears as /dev/ttyUSB* or /dev/ttyACM* once plugged in; any device\n"
                "path can be given to --port, and OVIK_COM<n> maps COMn to a device.\n");
    return kExitOk;
  }
  for (const SerialDevice& d : devices) {
    std::printf("%-40s %s\n", d.path.c_str(), ComOf(d.path).c_str());
    std::string identity = Identity(d);
    if (!identity.empty()) std::printf("    %s\n", identity.c_str());
    for (const std::string& link : d.byId) std::printf("    by-id:   %s\n", ShownText(link).c_str());
    for (const std::string& link : d.byPath) std::printf("    by-path: %s\n", ShownText(link).c_str());
    if (d.lockPid > 0)
      std::printf("    busy:    locked by process %d (%s)\n", d.lockPid,
                  d.lockProgram.empty() ? "?" : ShownText(d.lockProgram).c_str());
    std::string steady = SteadyName(d);
    if (steady != d.path) std::printf("    --port %s\n", ShownText(steady).c_str());
  }
  if (!others.empty()) {
    if (!devices.empty()) std::printf("\n");
    for (const std::string& line : others) std::printf("%s\n", line.c_str());
  }
  std::printf("\nCOMn is /dev/ttyS<n-1> unless OVIK_COM<n> names another device; a device path,\n"
              "a /dev/serial name, usb:SERIAL or usb:VENDOR:PRODUCT can be given to --port.\n");
  return kExitOk;
}
