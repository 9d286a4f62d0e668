// sioxfer ports: the serial devices of this machine and the COM number each maps to. A
// /dev/ttyS* is listed only when it answers (the kernel creates them whether or not a UART is
// behind them); USB adapters and the by-id names are listed as they are.
#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ovik32.h>

#include "options.h"
#include "session.h"

namespace {

struct Entry {
  std::string path;
  std::string note;
};

std::string Canonical(const std::string& path) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) != nullptr) return buffer;
  return path;
}

// Numeric order within a family: ttyS2 before ttyS10.
bool ByName(const std::string& a, const std::string& b) {
  size_t i = a.find_first_of("0123456789"), j = b.find_first_of("0123456789");
  if (i != std::string::npos && j != std::string::npos && a.compare(0, i, b, 0, j) == 0)
    return std::atol(a.c_str() + i) < std::atol(b.c_str() + j);
  return a < b;
}

std::vector<std::string> Matching(const char* dir, const char* prefix) {
  std::vector<std::string> names;
  DIR* d = opendir(dir);
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (std::strncmp(e->d_name, prefix, std::strlen(prefix)) == 0)
      names.push_back(std::string(dir) + "/" + e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end(), ByName);
  return names;
}

// Whether a /dev/ttyS* has a UART behind it; false with a note when it cannot be asked.
bool Answers(const std::string& path, std::string& note) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM) {
      note = "no permission to open it (group 'dialout'?)";
      return true;
    }
    if (errno == EBUSY) {
      note = "in use by another program";
      return true;
    }
    return false;
  }
  bool answers = false;
  serial_struct info{};
  if (ioctl(fd, TIOCGSERIAL, &info) == 0) {
    answers = info.type != PORT_UNKNOWN;
  } else {
    termios t{};
    answers = tcgetattr(fd, &t) == 0;
  }
  close(fd);
  return answers;
}

// The COM number through which the library reaches a device, as text.
std::string ComOf(const std::string& path) {
  std::string real = Canonical(path);
  for (int n = 1; n <= SIO_MAX_PORTS; n++) {
    std::string var = "OVIK_COM" + std::to_string(n);
    const char* mapped = std::getenv(var.c_str());
    if (mapped != nullptr && *mapped != '\0' && Canonical(mapped) == real)
      return "COM" + std::to_string(n) + " (" + var + ")";
  }
  const char* prefix = "/dev/ttyS";
  if (real.compare(0, std::strlen(prefix), prefix) == 0) {
    int k = std::atoi(real.c_str() + std::strlen(prefix));
    std::string var = "OVIK_COM" + std::to_string(k + 1);
    const char* mapped = std::getenv(var.c_str());
    if (k < SIO_MAX_PORTS && (mapped == nullptr || *mapped == '\0'))
      return "COM" + std::to_string(k + 1);
  }
  return "--port " + path;
}

}  // namespace

int RunPorts() {
  std::vector<Entry> entries;
  for (const std::string& path : Matching("/dev", "ttyS")) {
    std::string note;
    if (Answers(path, note)) entries.push_back({path, note});
  }
  for (const char* family : {"ttyUSB", "ttyACM"})
    for (const std::string& path : Matching("/dev", family)) entries.push_back({path, ""});
  for (const std::string& path : Matching("/dev/serial/by-id", "")) {
    entries.push_back({path, "-> " + Canonical(path)});
  }
  // Mapped devices that are none of the above (a pseudo-terminal, say).
  for (int n = 1; n <= SIO_MAX_PORTS; n++) {
    std::string var = "OVIK_COM" + std::to_string(n);
    const char* mapped = std::getenv(var.c_str());
    if (mapped == nullptr || *mapped == '\0') continue;
    bool listed = false;
    for (const Entry& e : entries) listed = listed || Canonical(e.path) == Canonical(mapped);
    struct stat st{};
    if (listed) continue;
    if (IsNetworkPort(mapped))
      entries.push_back({mapped, "mapped by " + var + ", network port"});
    else if (std::strcmp(mapped, "-") == 0)
      entries.push_back({mapped, "mapped by " + var + ", standard input and output"});
    else
      entries.push_back({mapped, stat(mapped, &st) == 0 ? "mapped by " + var : "mapped by " + var +
                                                                                   ", does not exist"});
  }
  if (entries.empty()) {
    std::printf("No serial devices found.\n"
                "A USB adapter appears as /dev/ttyUSB* or /dev/ttyACM* once plugged in; any device\n"
                "path can be given to --port, and OVIK_COM<n> maps COMn to a device.\n");
    return kExitOk;
  }
  std::printf("%-40s %-22s %s\n", "DEVICE", "PORT", "NOTE");
  for (const Entry& e : entries)
    std::printf("%-40s %-22s %s\n", e.path.c_str(), ComOf(e.path).c_str(), e.note.c_str());
  std::printf("\nCOMn is /dev/ttyS<n-1> unless OVIK_COM<n> names another device; a device path\n"
              "can also be given to --port as it is.\n");
  return kExitOk;
}
