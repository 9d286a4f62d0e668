// Reading the serial devices from sysfs (ports_scan.h). A tty is one of ours when sysfs has a
// device behind it (/sys/class/tty/NAME/device); a ttyS only when its UART type is known, as the
// kernel makes ttyS nodes whether or not a UART answers. Its driver is the first one up the
// device path that is not the serial core's own port layer; its USB identity comes from the
// first device up the path with an idVendor.
#include "ports_scan.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <ovik32.h>

#include "shown_text.h"

namespace {

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// The first bytes of a file (at most 4 KiB), "" if it cannot be read. With stdio rather than
// the C++ streams, which would bring their locale machinery into the program (about 400 KB).
std::string ReadStart(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "";
  char buffer[4096];
  size_t n = std::fread(buffer, 1, sizeof buffer, f);
  std::fclose(f);
  return std::string(buffer, n);
}

std::string ReadLine(const std::string& path) {
  std::string line = ReadStart(path);
  line = line.substr(0, line.find('\n'));
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\r'))
    line.pop_back();
  return line;
}

bool Exists(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

std::string LastPart(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Link(const std::string& path) {
  char buffer[PATH_MAX];
  ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  buffer[n] = '\0';
  return buffer;
}

std::string Real(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? buffer : "";
}

std::string Parent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? "" : path.substr(0, slash);
}

// Numeric order within a family: ttyS2 before ttyS10.
bool ByName(const std::string& a, const std::string& b) {
  size_t i = a.find_first_of("0123456789"), j = b.find_first_of("0123456789");
  if (i != std::string::npos && j != std::string::npos && a.compare(0, i, b, 0, j) == 0 && i == j)
    return std::atol(a.c_str() + i) < std::atol(b.c_str() + j);
  return a < b;
}

// The driver and USB identity up the device path from dir (the tty's device), inside sys.
void ReadDevice(const std::string& sys, std::string dir, SerialDevice& d) {
  for (; dir.size() > sys.size(); dir = Parent(dir)) {
    if (d.driver.empty() && Exists(dir + "/driver") && LastPart(Link(dir + "/subsystem")) != "serial-base")
      d.driver = LastPart(Link(dir + "/driver"));
    if (Exists(dir + "/idVendor")) {
      d.vendorId = ReadLine(dir + "/idVendor");
      d.productId = ReadLine(dir + "/idProduct");
      d.manufacturer = ReadLine(dir + "/manufacturer");
      d.product = ReadLine(dir + "/product");
      d.serial = ReadLine(dir + "/serial");
      return;
    }
  }
}

// The links in dir (a /dev/serial folder) that lead to the device name.
std::vector<std::string> LinksTo(const std::string& root, const std::string& dir,
                                 const std::string& name) {
  std::vector<std::string> links;
  for (const std::string& entry : Entries(root + dir))
    if (LastPart(Link(root + dir + "/" + entry)) == name) links.push_back(dir + "/" + entry);
  std::sort(links.begin(), links.end());
  return links;
}

// The pid in a lock file: ten characters of text, or a binary int as some old programs write.
int LockPid(const std::string& file) {
  std::string text = ReadStart(file);
  if (text.size() == sizeof(int) && text.find_first_not_of(" 0123456789\n") != std::string::npos) {
    int pid = 0;
    std::memcpy(&pid, text.data(), 4);
    return pid;
  }
  return std::atoi(text.c_str());
}

// A living process whose lock file names the device: LCK..NAME (its last path part) or
// LCK..DIR_NAME (its path below /dev with '/' as '_'), in /var/lock or /run/lock.
void ReadLock(const std::string& root, SerialDevice& d) {
  std::string below = d.path.compare(0, 5, "/dev/") == 0 ? d.path.substr(5) : d.name;
  std::replace(below.begin(), below.end(), '/', '_');
  for (const char* folder : {"/var/lock", "/run/lock"}) {
    for (const std::string& lockName : {d.name, below}) {
      int pid = LockPid(root + folder + "/LCK.." + lockName);
      if (pid <= 0 || !Exists(root + "/proc/" + std::to_string(pid))) continue;
      d.lockPid = pid;
      d.lockProgram = ReadLine(root + "/proc/" + std::to_string(pid) + "/comm");
      return;
    }
  }
}

// A pseudo-terminal in /dev/pts that a lock file names or OVIK_COM<n> maps.
bool PtyInUse(const std::string& root, const std::string& number) {
  SerialDevice d;
  d.name = number;
  d.path = "/dev/pts/" + number;
  ReadLock(root, d);
  if (d.lockPid > 0) return true;
  std::string real = Real(root + d.path);
  for (int n = 1; n <= SIO_MAX_PORTS && !real.empty(); n++) {
    const char* mapped = std::getenv(("OVIK_COM" + std::to_string(n)).c_str());
    if (mapped != nullptr && *mapped != '\0' && Real(root + mapped) == real) return true;
  }
  return false;
}

}  // namespace

std::string DeviceRoot() {
  const char* root = std::getenv("SIOXFER_ROOT");
  return root != nullptr ? root : "";
}

std::vector<SerialDevice> ScanSerialDevices(const std::string& root) {
  std::vector<SerialDevice> devices;
  std::string sys = Real(root + "/sys");
  std::vector<std::string> names = Entries(root + "/sys/class/tty");
  std::sort(names.begin(), names.end(), ByName);
  for (const std::string& name : names) {
    std::string classDir = root + "/sys/class/tty/" + name;
    bool hasDevice = Exists(classDir + "/device");
    bool rfcomm = name.compare(0, 6, "rfcomm") == 0;
    if (!hasDevice && !rfcomm) continue;  // consoles, virtual terminals, ptmx
    // A ttyS without a UART reads type 0 (unknown).
    if (name.compare(0, 4, "ttyS") == 0 && ReadLine(classDir + "/type") == "0") continue;
    SerialDevice d;
    d.name = name;
    d.path = "/dev/" + name;
    if (hasDevice) ReadDevice(sys, Real(classDir + "/device"), d);
    d.byId = LinksTo(root, "/dev/serial/by-id", name);
    d.byPath = LinksTo(root, "/dev/serial/by-path", name);
    ReadLock(root, d);
    devices.push_back(d);
  }
  std::vector<std::string> ptys = Entries(root + "/dev/pts");
  std::sort(ptys.begin(), ptys.end(), ByName);
  for (const std::string& number : ptys) {
    if (number == "ptmx" || !PtyInUse(root, number)) continue;
    SerialDevice d;
    d.name = number;
    d.path = "/dev/pts/" + number;
    d.driver = "pseudo-terminal";
    ReadLock(root, d);
    devices.push_back(d);
  }
  return devices;
}

namespace {

bool IsHexId(const std::string& text) {
  return text.size() == 4 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool FindUsbDevice(const std::string& root, const std::string& what, std::string& path) {
  std::vector<SerialDevice> all = ScanSerialDevices(root);
  size_t colon = what.find(':');
  bool ids = colon != std::string::npos && IsHexId(what.substr(0, colon)) &&
             IsHexId(what.substr(colon + 1));
  std::vector<const SerialDevice*> found;
  for (const SerialDevice& d : all) {
    if (d.vendorId.empty()) continue;
    bool byIds = ids && Lower(d.vendorId) == Lower(what.substr(0, colon)) &&
                 Lower(d.productId) == Lower(what.substr(colon + 1));
    if (byIds || (!d.serial.empty() && d.serial == what)) found.push_back(&d);
  }
  std::string shown = ShownText("usb:" + what);
  if (found.size() == 1) {
    path = found.front()->path;
    return true;
  }
  if (found.empty()) {
    std::fprintf(stderr, "sioxfer: unknown port %s: no USB serial adapter %s %s is plugged in "
                 "(see 'sioxfer ports')\n", shown.c_str(), ids ? "of vendor:product" : "with the serial number",
                 ShownText(what).c_str());
    return false;
  }
  std::fprintf(stderr, "sioxfer: %s names %zu adapters:", shown.c_str(), found.size());
  for (const SerialDevice* d : found)
    std::fprintf(stderr, " %s%s", d->path.c_str(),
                 d->serial.empty() ? "" : (" (usb:" + ShownText(d->serial) + ")").c_str());
  std::fprintf(stderr, "; name one by its serial number or its path\n");
  return false;
}
