// The port of a transfer: from a --port value to a COM number and device, through the
// platform's device map (OVIK_COM<n>), then open with the line settings. Failures of the open
// are told in the user's terms, from the system's error code that SioWinError keeps.
#include "port_setup.h"

#include "ports_scan.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <ovik32.h>

#include "result_texts.h"
#include "shown_text.h"

namespace {

// COMn (any case) with n written in decimal, or 0.
int ComNumberOf(const std::string& spec, bool& looksLikeCom) {
  looksLikeCom = spec.size() >= 3 && strncasecmp(spec.c_str(), "COM", 3) == 0 &&
                 spec.find('/') == std::string::npos;
  if (!looksLikeCom || spec.size() == 3 || spec.size() > 5) return 0;
  int n = 0;
  for (size_t i = 3; i < spec.size(); i++) {
    if (!isdigit(static_cast<unsigned char>(spec[i]))) return 0;
    n = n * 10 + (spec[i] - '0');
  }
  return n >= 1 && n <= SIO_MAX_PORTS ? n : 0;
}

std::string MapVariable(int com) { return "OVIK_COM" + std::to_string(com); }


std::string DeviceOfCom(int com) {
  const char* mapped = std::getenv(MapVariable(com).c_str());
  if (mapped != nullptr && *mapped != '\0') return mapped;
  return "/dev/ttyS" + std::to_string(com - 1);
}

// Real path of a device, or the path itself when it cannot be resolved.
std::string Canonical(const std::string& path) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) != nullptr) return buffer;
  return path;
}

const char* ParityName(int parity) {
  static const char* const names[] = {"none", "odd", "even", "mark", "space"};
  return parity >= 0 && parity < 5 ? names[parity] : "?";
}

const char* StopName(int stop) { return stop == 0 ? "1" : stop == 1 ? "1.5" : "2"; }

std::string SettingsText(const LineOptions& line) {
  char text[96];
  std::snprintf(text, sizeof text, "%ld bit/s, %d data bits, parity %s, %s stop bit%s", line.baud,
                line.dataBits, ParityName(line.parity), StopName(line.stopBits),
                line.stopBits == 0 ? "" : "s");
  return text;
}

// Gives the device a COM number through the device map: one already mapped to it, else the
// first one unmapped. A network port and "-" are names, not files.
int MapDevice(const std::string& spec, const std::string& label, PortTarget& target) {
  bool file = !IsNetworkPort(spec) && spec != "-";
  std::string wanted = file ? Canonical(spec) : spec;
  int chosen = 0;
  for (int n = 1; n <= SIO_MAX_PORTS && chosen == 0; n++) {
    const char* mapped = std::getenv(MapVariable(n).c_str());
    if (mapped != nullptr && *mapped != '\0' && (file ? Canonical(mapped) : mapped) == wanted)
      chosen = n;
  }
  for (int n = 1; n <= SIO_MAX_PORTS && chosen == 0; n++) {
    const char* mapped = std::getenv(MapVariable(n).c_str());
    if (mapped == nullptr || *mapped == '\0') chosen = n;
  }
  if (chosen == 0) {
    std::fprintf(stderr,
                 "sioxfer: cannot use %s: all of OVIK_COM1 to OVIK_COM16 are set; unset one, "
                 "or give its COM number\n",
                 spec.c_str());
    return kExitFailed;
  }
  setenv(MapVariable(chosen).c_str(), spec.c_str(), 1);
  target.com = chosen;
  target.device = spec;
  target.label = label;
  target.standardIo = spec == "-";
  target.byPath = !target.standardIo;
  return kExitOk;
}

// DTR and RTS as the command line asked; a line not named stays as the open left it.
void SetOutputLines(int port, const LineOptions& line) {
  if (line.dtr >= 0) SioDTR(port, line.dtr ? 'S' : 'C');
  if (line.rts >= 0) SioRTS(port, line.rts ? 'S' : 'C');
}

// The line of standard input and output keeps the settings the terminal program gave it: the
// platform leaves them as they are at the open, and only what the command line named is set.
int OpenStandardIo(const PortTarget& target, const LineOptions& line, int rxQueue, int txQueue) {
  int port = target.com - 1;
  int rc = SioReset(port, rxQueue, txQueue);
  if (rc < 0) {
    char why[160] = "";
    SioWinError(why, sizeof why);
    SioDone(port);
    std::fprintf(stderr, "sioxfer: cannot use standard input and output as the line: %s\n",
                 rc == SIO_WIN32_ERROR ? why : DescribeResult(rc).c_str());
    return -1;
  }
  if (line.formatGiven) SioParms(port, line.parity, line.stopBits, line.dataBits);
  if (line.flowGiven) SioFlow(port, line.flow);
  // SioParms and SioFlow report nothing; SioBaud hands over the whole block and tells.
  if (line.baudGiven && SioBaud(port, static_cast<int>(line.baud)) != 1) {
    std::fprintf(stderr, "sioxfer: the line on standard input refused the settings (%s)\n",
                 SettingsText(line).c_str());
    SioDone(port);
    return -1;
  }
  SetOutputLines(port, line);
  return port;
}

std::string Real(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? buffer : "";
}

// A device path: it must exist and be a character device.
int ResolvePath(const std::string& spec, const std::string& label, PortTarget& target) {
  struct stat st{};
  if (stat(spec.c_str(), &st) != 0) {
    std::fprintf(stderr, "sioxfer: unknown port %s: %s (see 'sioxfer ports')\n", spec.c_str(),
                 std::strerror(errno));
    return kExitFailed;
  }
  if (!S_ISCHR(st.st_mode)) {
    std::fprintf(stderr, "sioxfer: %s is not a serial device (not a character device)\n",
                 spec.c_str());
    return kExitFailed;
  }
  return MapDevice(spec, label, target);
}

}  // namespace

bool IsNetworkPort(const std::string& spec) {
  return spec.rfind("rfc2217://", 0) == 0 || spec.rfind("tcp://", 0) == 0;
}

void SleepMs(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

double NowSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

int ResolvePort(const std::string& spec, PortTarget& target) {
  bool looksLikeCom = false;
  int com = ComNumberOf(spec, looksLikeCom);
  if (looksLikeCom) {
    if (com == 0) {
      std::fprintf(stderr,
                   "sioxfer: unknown port %s: the COM numbers are COM1 to COM16; "
                   "or give a device path such as /dev/ttyUSB0\n",
                   spec.c_str());
      return kExitUsage;
    }
    target.com = com;
    target.device = DeviceOfCom(com);
    target.standardIo = target.device == "-";
    target.label = "COM" + std::to_string(com) + " (" +
                   (target.standardIo ? "standard input/output" : target.device) + ")";
    if (target.standardIo) return kExitOk;
    struct stat st{};
    if (!IsNetworkPort(target.device) && stat(target.device.c_str(), &st) != 0) {
      std::fprintf(stderr,
                   "sioxfer: unknown port COM%d: %s does not exist (set %s to the device to use, "
                   "or see 'sioxfer ports')\n",
                   com, target.device.c_str(), MapVariable(com).c_str());
      return kExitFailed;
    }
    return kExitOk;
  }
  if (spec == "-") return MapDevice(spec, "standard input/output", target);
  if (spec.compare(0, 4, "usb:") == 0) {
    // An adapter by its serial number or its vendor:product, wherever it was plugged in.
    std::string path;
    if (!FindUsbDevice(DeviceRoot(), spec.substr(4), path)) return kExitFailed;
    return ResolvePath(DeviceRoot() + path, ShownText(spec) + " (" + path + ")", target);
  }
  bool network = IsNetworkPort(spec);
  if (network) return MapDevice(spec, spec, target);
  if (spec.find('/') == std::string::npos) {
    std::fprintf(stderr,
                 "sioxfer: bad port name '%s': give COM1..COM16 or a device path such as "
                 "/dev/ttyUSB0\nTry 'sioxfer ports'.\n",
                 spec.c_str());
    return kExitUsage;
  }
  // A /dev/serial name is shown with the device it leads to now.
  std::string real = spec.compare(0, 12, "/dev/serial/") == 0 ? Real(spec) : "";
  return ResolvePath(spec, real.empty() || real == spec ? spec : spec + " (" + real + ")", target);
}

bool IsPseudoTerminal(const std::string& device) {
  struct stat st{};
  if (stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  unsigned m = major(st.st_rdev);
  return (m >= 136 && m <= 143) || m == 3;  // the pseudo-terminals' ends, and the old kind's
}

int OpenPort(const PortTarget& target, const LineOptions& line, int rxQueue, int txQueue) {
  if (target.standardIo) return OpenStandardIo(target, line, rxQueue, txQueue);
  int port = target.com - 1;
  // The defaults of later opens, so the port comes up with the wanted settings at once.
  SioBaud(-1, static_cast<int>(line.baud));
  SioParms(-1, line.parity, line.stopBits, line.dataBits);
  int rc = SioReset(port, rxQueue, txQueue);
  if (rc < 0) {
    char why[160] = "";
    int err = SioWinError(why, sizeof why);
    SioDone(port);  // a port whose set-up failed after the open counts as open
    const char* dev = target.device.c_str();
    if (rc == SIO_WIN32_ERROR && err == EINTR) {
      std::fprintf(stderr, "sioxfer: cancelled while opening %s\n", ShownText(target.label).c_str());
    } else if (rc == SIO_WIN32_ERROR && (err == EBUSY || err == EWOULDBLOCK)) {
      std::fprintf(stderr, "sioxfer: device busy: another program has %s open\n", dev);
      // The platform names the lock file that says so, when one does.
      if (err == EBUSY && std::strcmp(why, std::strerror(EBUSY)) != 0)
        std::fprintf(stderr, "  %s\n", ShownText(why).c_str());
      std::fprintf(stderr, "Close that program (or let it finish) and try again.\n");
    } else if (rc == SIO_WIN32_ERROR && (err == ENOENT || err == ENXIO || err == ENODEV)) {
      std::fprintf(stderr, "sioxfer: unknown port %s: %s (see 'sioxfer ports')\n",
                   target.label.c_str(), why);
    } else if (rc == SIO_WIN32_ERROR && (err == EACCES || err == EPERM)) {
      std::fprintf(stderr,
                   "sioxfer: permission denied opening %s\n"
                   "Add your user to the group that owns the device (often 'dialout'), log in "
                   "again, and retry.\n",
                   dev);
    } else if (rc == SIO_WIN32_ERROR && err == ENOTTY) {
      std::fprintf(stderr, "sioxfer: %s is not a serial device\n", dev);
    } else if (rc == SIO_WIN32_ERROR && err == EINVAL) {
      std::fprintf(stderr, "sioxfer: %s refused the line settings (%s)\n", dev,
                   SettingsText(line).c_str());
    } else if (rc == SIO_WIN32_ERROR && err == EIO) {
      std::fprintf(stderr,
                   "sioxfer: %s does not answer (%s): is there a serial port behind it?\n", dev,
                   why);
    } else {
      std::fprintf(stderr, "sioxfer: cannot open %s: %s\n", target.label.c_str(),
                   DescribeResult(rc).c_str());
    }
    return -1;
  }
  // SioReset has handed over the rate and format above with no flow control, and fails when
  // the device refuses them: only another flow control needs the block handed over again
  // (SioFlow reports nothing; SioBaud tells whether the device took it).
  if (line.flow != 'N') {
    SioFlow(port, line.flow);
    if (SioBaud(port, static_cast<int>(line.baud)) != 1) {
      std::fprintf(stderr, "sioxfer: %s refused the line settings (%s)\n", target.device.c_str(),
                   SettingsText(line).c_str());
      SioDone(port);
      return -1;
    }
  }
  SetOutputLines(port, line);
  return port;
}

std::string ShownTrace(const PortTarget& target, const std::string& text) {
  std::string shown = ShownText(text);
  if (!target.byPath) return shown;
  std::string com = "COM" + std::to_string(target.com);
  std::string out;
  for (size_t i = 0; i < shown.size();) {
    size_t end = i + com.size();
    bool digitAfter = end < shown.size() && isdigit(static_cast<unsigned char>(shown[end]));
    if (shown.compare(i, com.size(), com) == 0 && !digitAfter) {
      out += ShownText(target.device);
      i += com.size();
    } else {
      out += shown[i++];
    }
  }
  return out;
}

void ReportFailure(const std::string& what, const PortTarget& target, int code, bool sending) {
  std::string port = ShownText(target.label);
  if (code == SIO_WIN32_ERROR) {
    std::fprintf(stderr, "sioxfer: %s stopped: the port %s was lost: %s\n", what.c_str(),
                 port.c_str(), DescribeResult(code).c_str());
  } else {
    std::fprintf(stderr, "sioxfer: %s over %s failed: %s\n", what.c_str(), port.c_str(),
                 DescribeResult(code).c_str());
  }
  std::string advice = ResultAdvice(code, sending, target.standardIo);
  if (!advice.empty()) std::fprintf(stderr, "  %s\n", advice.c_str());
}

void ClosePort(int port) {
  // Let what was written (the last ACK, the CANs of a cancel) leave before the port goes away.
  for (int i = 0; i < 1000 && SioTxQue(port) > 0; i++) SleepMs(1);
  SioDone(port);
}
