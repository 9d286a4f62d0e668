// xfer_bench: file transfers over the virtual null-modem cable, timed, with our sioxfer and
// with lrzsz (sx/rx, sb/rb) on the same cable settings and the same file, one after the other
// in one run. For each transfer it reports the elapsed time, the efficiency (the line's time
// for the bytes that had to cross, divided by the elapsed time) and the processor time that
// each side used (user + system, from wait4) per MiB of the file, with each side's peak memory;
// at the end, our processor time against lrzsz's in the same run, for a case run at two
// sizes or more each side's cost per MiB and fixed cost per file, and each tool's peak memory.
// The tools sioxfer>tcp and sioxfer>rfc2217 send through ser2net (serving the cable's first
// end on the loopback address, raw or with the COM port option), to sioxfer on the other end;
// ser2net's processor time goes in the relay column beside socat's.
//
// Sections: options and the plan; the file and the line's share of it; starting and reaping
// processes; one transfer; the table and the CSV.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- options and the plan --------------------------------------------------------------------

enum class Protocol { XmodemCrc, Xmodem1k, Ymodem1k };
// OursStdio: sioxfer on both sides with --port -, each behind socat as lrzsz is; OursStdioTty:
// the same with the link itself as standard input and output, as a terminal program hands
// over its port.
enum class Tool { Ours, Lrzsz, OursToLrzsz, LrzszToOurs, OursViaRaw, OursViaRfc2217, OursStdio,
                  OursStdioTty };

const char* ProtocolName(Protocol p) {
  switch (p) {
    case Protocol::XmodemCrc: return "XMODEM-CRC";
    case Protocol::Xmodem1k: return "XMODEM-1K";
    case Protocol::Ymodem1k: return "YMODEM-1K";
  }
  return "?";
}

const char* ToolName(Tool t) {
  switch (t) {
    case Tool::Ours: return "sioxfer";
    case Tool::Lrzsz: return "lrzsz";
    case Tool::OursToLrzsz: return "sioxfer>lrzsz";
    case Tool::LrzszToOurs: return "lrzsz>sioxfer";
    case Tool::OursViaRaw: return "sioxfer>tcp";
    case Tool::OursViaRfc2217: return "sioxfer>rfc2217";
    case Tool::OursStdio: return "sioxfer-stdio";
    case Tool::OursStdioTty: return "sioxfer-stdio-tty";
  }
  return "?";
}

bool ThroughSer2net(Tool t) { return t == Tool::OursViaRaw || t == Tool::OursViaRfc2217; }
bool OursStdio(Tool t) { return t == Tool::OursStdio || t == Tool::OursStdioTty; }
bool OursSends(Tool t) {
  return t == Tool::Ours || t == Tool::OursToLrzsz || ThroughSer2net(t) || OursStdio(t);
}
bool OursReceives(Tool t) {
  return t == Tool::Ours || t == Tool::LrzszToOurs || ThroughSer2net(t) || OursStdio(t);
}

struct Case {
  long baud;  // 0: unpaced
  long long size;
};

struct Options {
  std::string sioxfer = BENCH_SIOXFER;
  std::string nullmodem = BENCH_NULLMODEM;
  std::vector<Protocol> protocols = {Protocol::XmodemCrc, Protocol::Xmodem1k, Protocol::Ymodem1k};
  std::vector<Tool> tools = {Tool::Ours, Tool::Lrzsz};
  std::vector<long> rates;          // empty: the default plan
  std::vector<long long> sizes;     // empty: the default size of each rate
  std::string csv;
  std::string work;                 // empty: a fresh directory under /tmp
  bool keep = false;
  int repeat = 1;
  bool lrzszDirect = true;          // lrzsz on the link itself rather than behind socat
  std::string self;                 // this program, which measures lrzsz behind socat
};

// The default: 64 KiB at 9600 bit/s, 1 MiB at 115200, 4 MiB at 921600; unpaced 1 KiB and
// 4 MiB, from which the cost per file and per MiB follow.
std::vector<long long> DefaultSizes(long baud) {
  if (baud == 0) return {1ll << 10, 4ll << 20};
  if (baud <= 19200) return {64ll << 10};
  if (baud <= 230400) return {1ll << 20};
  return {4ll << 20};
}

void Usage(FILE* out) {
  std::fprintf(out,
      "usage: xfer_bench [--build DIR] [--protocols LIST] [--rates LIST] [--sizes LIST]\n"
      "                  [--tools LIST] [--repeat N] [--lrzsz-line socat|direct] [--csv FILE]\n"
      "                  [--work DIR] [--keep]\n"
      "  --build DIR       take sioxfer and nullmodem from this build directory\n"
      "                    (default: the ones this build made)\n"
      "  --protocols LIST  xmodem-crc,xmodem-1k,ymodem-1k (default: all three)\n"
      "  --rates LIST      bit/s, 0 for unpaced pseudo-terminals (default: 9600,115200,921600,0)\n"
      "  --sizes LIST      file sizes such as 8K,1M,4M for every rate (default: 64K at 9600,\n"
      "                    1M at 115200, 4M at 921600, 1K and 4M unpaced)\n"
      "  --tools LIST      sioxfer,lrzsz and the mixed pairs sioxfer>lrzsz, lrzsz>sioxfer\n"
      "                    (sender>receiver; default: sioxfer,lrzsz); sioxfer>tcp and\n"
      "                    sioxfer>rfc2217 send through ser2net (raw or RFC 2217);\n"
      "                    sioxfer-stdio: sioxfer with --port -, behind socat on both sides;\n"
      "                    sioxfer-stdio-tty: the same with the link as its standard input\n"
      "                    and output\n"
      "  --repeat N        run every transfer N times\n"
      "  --lrzsz-line HOW  direct (default): lrzsz with the link as standard input and output\n"
      "                    (its flush of the terminal at exit can destroy its last ACK: a\n"
      "                    sender left waiting for it after a complete file is stopped);\n"
      "                    socat: lrzsz on pipes, socat relaying them to the link\n"
      "  --csv FILE        also write the table as CSV\n"
      "  --work DIR        where files, links and logs go (default: a new directory in /tmp)\n"
      "  --keep            keep the work directory (one given with --work is always kept)\n");
}

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    if (comma == std::string::npos) comma = s.size();
    if (comma > start) parts.push_back(s.substr(start, comma - start));
    start = comma + 1;
  }
  return parts;
}

bool ParseSize(const std::string& s, long long* size) {
  char* end = nullptr;
  errno = 0;
  long long n = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || end == s.c_str() || n < 0) return false;
  std::string unit = end;
  if (unit == "K" || unit == "k") n <<= 10;
  else if (unit == "M" || unit == "m") n <<= 20;
  else if (!unit.empty()) return false;
  if (n < 1 || n > (64ll << 20)) return false;
  *size = n;
  return true;
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      Usage(stdout);
      std::exit(0);
    }
    if (arg == "--keep") {
      o.keep = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "xfer_bench: %s needs a value\n", arg.c_str());
      return false;
    }
    std::string v = argv[++i];
    if (arg == "--build") {
      // Absolute: the programs are started in directories of their own.
      char* full = realpath(v.c_str(), nullptr);
      if (full != nullptr) {
        v = full;
        std::free(full);
      }
      o.sioxfer = v + "/tools/sioxfer/sioxfer";
      o.nullmodem = v + "/tools/cable/nullmodem";
    } else if (arg == "--protocols") {
      o.protocols.clear();
      for (const std::string& p : Split(v)) {
        if (p == "xmodem-crc" || p == "xmodem") o.protocols.push_back(Protocol::XmodemCrc);
        else if (p == "xmodem-1k") o.protocols.push_back(Protocol::Xmodem1k);
        else if (p == "ymodem-1k" || p == "ymodem") o.protocols.push_back(Protocol::Ymodem1k);
        else {
          std::fprintf(stderr, "xfer_bench: unknown protocol %s\n", p.c_str());
          return false;
        }
      }
    } else if (arg == "--tools") {
      o.tools.clear();
      for (const std::string& t : Split(v)) {
        if (t == "sioxfer" || t == "ours") o.tools.push_back(Tool::Ours);
        else if (t == "lrzsz") o.tools.push_back(Tool::Lrzsz);
        else if (t == "sioxfer>lrzsz") o.tools.push_back(Tool::OursToLrzsz);
        else if (t == "lrzsz>sioxfer") o.tools.push_back(Tool::LrzszToOurs);
        else if (t == "sioxfer>tcp") o.tools.push_back(Tool::OursViaRaw);
        else if (t == "sioxfer>rfc2217") o.tools.push_back(Tool::OursViaRfc2217);
        else if (t == "sioxfer-stdio") o.tools.push_back(Tool::OursStdio);
        else if (t == "sioxfer-stdio-tty") o.tools.push_back(Tool::OursStdioTty);
        else {
          std::fprintf(stderr, "xfer_bench: unknown tool %s\n", t.c_str());
          return false;
        }
      }
    } else if (arg == "--rates") {
      o.rates.clear();
      for (const std::string& r : Split(v)) {
        char* end = nullptr;
        long n = std::strtol(r.c_str(), &end, 10);
        if (*end != '\0' || n < 0 || n > 4000000) {
          std::fprintf(stderr, "xfer_bench: bad rate %s\n", r.c_str());
          return false;
        }
        o.rates.push_back(n);
      }
    } else if (arg == "--sizes") {
      o.sizes.clear();
      for (const std::string& s : Split(v)) {
        long long n;
        if (!ParseSize(s, &n)) {
          std::fprintf(stderr, "xfer_bench: bad size %s (1 byte to 64M)\n", s.c_str());
          return false;
        }
        o.sizes.push_back(n);
      }
    } else if (arg == "--repeat") {
      o.repeat = std::atoi(v.c_str());
      if (o.repeat < 1 || o.repeat > 100) return false;
    } else if (arg == "--lrzsz-line") {
      if (v != "socat" && v != "direct") return false;
      o.lrzszDirect = v == "direct";
    } else if (arg == "--csv") {
      o.csv = v;
    } else if (arg == "--work") {
      o.work = v;
    } else {
      std::fprintf(stderr, "xfer_bench: unknown option %s\n", arg.c_str());
      return false;
    }
  }
  if (o.protocols.empty() || o.tools.empty()) return false;
  return true;
}

std::vector<Case> Plan(const Options& o) {
  std::vector<long> rates = o.rates;
  if (rates.empty()) rates = {9600, 115200, 921600, 0};
  std::vector<Case> cases;
  for (long r : rates) {
    for (long long s : o.sizes.empty() ? DefaultSizes(r) : o.sizes) cases.push_back({r, s});
  }
  return cases;
}

// ---- the file and the line's share of it -----------------------------------------------------

double NowSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A file of pseudo-random bytes (nothing a line could compress), the same for every tool.
bool MakeFile(const std::string& path, long long size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  unsigned long long x = 0x9E3779B97F4A7C15ull ^ static_cast<unsigned long long>(size);
  std::vector<unsigned char> chunk(65536);
  for (long long done = 0; done < size;) {
    size_t n = static_cast<size_t>(std::min<long long>(static_cast<long long>(chunk.size()), size - done));
    for (size_t i = 0; i < n; i++) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      chunk[i] = static_cast<unsigned char>(x >> 24);
    }
    if (std::fwrite(chunk.data(), 1, n, f) != n) {
      std::fclose(f);
      return false;
    }
    done += static_cast<long long>(n);
  }
  return std::fclose(f) == 0;
}

// The bytes that have to cross from sender to receiver at the least: the file in blocks of
// 1024 while a whole one is left (1K protocols), the rest in blocks of 128, padded, each with
// its 3 header and 2 CRC bytes; the EOT; for YMODEM the header block and the closing block.
long long LineBytes(Protocol p, long long size) {
  long long big = p == Protocol::XmodemCrc ? 0 : size / 1024;
  long long rest = size - big * 1024;
  long long small = (rest + 127) / 128;
  long long bytes = big * 1029 + small * 133 + 1;
  if (p == Protocol::Ymodem1k) bytes += 2 * 133;
  return bytes;
}

// ---- starting and reaping processes ----------------------------------------------------------

struct Child {
  pid_t pid = -1;
  bool done = false;
  int status = 0;
  double endedAt = 0;
  rusage usage{};
};

// What the measuring wrapper (--measure) writes about the program it ran: the exit status, the
// processor time and the moment of the exit on the monotonic clock, which all processes share.
struct Measured {
  bool valid = false;
  int status = 0;
  double cpu = 0;
  double endedAt = 0;
  long maxRssKiB = 0;
};

double CpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Starts argv[0] (looked up in PATH when it has no slash) in dir. The line, if given, becomes
// its standard input and output (how lrzsz talks to a port); its other output goes to log.
pid_t Start(const std::vector<std::string>& args, const std::string& dir, const std::string& line,
            const std::string& log, int outFd = -1) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
  int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  int nul = open("/dev/null", O_RDWR);
  if (!line.empty()) {
    int fd = open(line.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) _exit(126);
    dup2(fd, 0);
    dup2(fd, 1);
    if (fd > 1) close(fd);
  } else {
    dup2(nul, 0);
    dup2(outFd >= 0 ? outFd : logFd, 1);
  }
  dup2(logFd, 2);
  execvp(argv[0], argv.data());
  _exit(127);
}

// Reaps the children as they end, waiting until all are done or the deadline passes.
void Reap(std::vector<Child*> children, double deadline) {
  for (;;) {
    bool all = true;
    for (Child* c : children) {
      if (c->done || c->pid <= 0) continue;
      int status = 0;
      rusage u{};
      if (wait4(c->pid, &status, WNOHANG, &u) == c->pid) {
        c->done = true;
        c->status = status;
        c->usage = u;
        c->endedAt = NowSeconds();
      } else {
        all = false;
      }
    }
    if (all || NowSeconds() > deadline) return;
    // The end time is taken when wait4 sees the child: within this nap of its exit.
    timespec nap{0, 1000000L};
    nanosleep(&nap, nullptr);
  }
}

void Stop(Child& c, int sig) {
  if (c.pid > 0 && !c.done) kill(c.pid, sig);
}

// ---- one transfer ----------------------------------------------------------------------------

struct Result {
  Case c;
  Protocol protocol;
  Tool tool;
  bool ok = false;
  std::string note;
  double elapsed = 0;
  double lineSeconds = 0;  // 0 when unpaced
  double txCpu = 0, rxCpu = 0, cableCpu = 0;
  double socatCpu = 0;  // the relays in front of lrzsz
  long txRssKiB = 0, rxRssKiB = 0;  // peak resident memory of each side
  bool ackLost = false;  // lrzsz's receiver flushed away its last ACK; its sender was stopped
};

std::string SizeText(long long size) {
  char text[32];
  if (size % (1 << 20) == 0) std::snprintf(text, sizeof text, "%lldM", size >> 20);
  else if (size % 1024 == 0) std::snprintf(text, sizeof text, "%lldK", size >> 10);
  else std::snprintf(text, sizeof text, "%lld", size);
  return text;
}

bool ReadFile(const std::string& path, std::vector<unsigned char>& data) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  data.clear();
  unsigned char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
  std::fclose(f);
  return true;
}

// The received file holds the sent one, followed at most by XMODEM's fill bytes.
std::string CompareFiles(const std::string& sent, const std::string& got) {
  std::vector<unsigned char> a, b;
  if (!ReadFile(sent, a)) return "cannot read the sent file";
  if (!ReadFile(got, b)) return "no file received";
  if (b.size() < a.size()) return "received file is short";
  if (std::memcmp(a.data(), b.data(), a.size()) != 0) return "received file differs";
  if (b.size() - a.size() >= 1024) return "received file is long";
  for (size_t i = a.size(); i < b.size(); i++)
    if (b[i] != 0x1A) return "received file has extra bytes";
  return "";
}

// Waits for the cable's "ready" on the pipe.
bool AwaitReady(int fd, double seconds) {
  std::string seen;
  double until = NowSeconds() + seconds;
  while (NowSeconds() < until) {
    char buffer[256];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      seen.append(buffer, static_cast<size_t>(n));
      if (seen.find("ready\n") != std::string::npos) return true;
      continue;
    }
    if (n == 0) return false;
    timespec nap{0, 5 * 1000000L};
    nanosleep(&nap, nullptr);
  }
  return false;
}

std::vector<std::string> SenderArgs(const Options& o, Protocol p, Tool t, const std::string& port,
                                    const std::string& file) {
  if (OursSends(t)) {
    const char* flag = p == Protocol::XmodemCrc ? "--xmodem" : p == Protocol::Xmodem1k ? "--xmodem-1k" : "--ymodem";
    return {o.sioxfer, "send", "--port", port, flag, "-q", file};
  }
  switch (p) {
    case Protocol::XmodemCrc: return {"sx", "-q", file};
    case Protocol::Xmodem1k: return {"sx", "-q", "-k", file};
    case Protocol::Ymodem1k: break;
  }
  return {"sb", "-q", "-k", file};
}

std::vector<std::string> ReceiverArgs(const Options& o, Protocol p, Tool t, const std::string& port,
                                      const std::string& name) {
  if (OursReceives(t)) {
    if (p == Protocol::Ymodem1k) return {o.sioxfer, "receive", "--port", port, "--ymodem", "-q", "."};
    return {o.sioxfer, "receive", "--port", port, p == Protocol::Xmodem1k ? "--xmodem-1k" : "--xmodem", "-q", name};
  }
  if (p == Protocol::Ymodem1k) return {"rb", "-q"};
  return {"rx", "-q", "-c", name};
}

// lrzsz behind socat: socat relays the link to lrzsz's pipes, and this program, run by socat,
// runs lrzsz and writes down what it used, so that socat's share is kept apart.
std::vector<std::string> BehindSocat(const Options& o, const std::vector<std::string>& lrzsz,
                                     const std::string& link, const std::string& measured) {
  std::string command = o.self + " --measure " + measured;
  for (const std::string& a : lrzsz) command += " " + a;
  return {"socat", "-t", "0.2", "OPEN:" + link + ",rawer", "EXEC:" + command};
}

Measured ReadMeasured(const std::string& path) {
  Measured m;
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return m;
  m.valid = std::fscanf(f, "%d %lf %lf %ld", &m.status, &m.cpu, &m.endedAt, &m.maxRssKiB) == 4;
  std::fclose(f);
  return m;
}

// A TCP port on the loopback address that nothing listens on just now.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

// Waits until something listens on the loopback port.
bool AwaitListening(int port, double seconds) {
  for (double until = NowSeconds() + seconds; NowSeconds() < until;) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (up) return true;
    timespec nap{0, 20 * 1000000L};
    nanosleep(&nap, nullptr);
  }
  return false;
}

// ser2net serving link on a free loopback port; returns the address for sioxfer, or "".
std::string StartSer2net(const std::string& dir, const std::string& link, bool telnet, Child& server) {
  int port = FreePort();
  std::string config = dir + "/ser2net.yaml";
  FILE* f = std::fopen(config.c_str(), "w");
  if (port < 0 || f == nullptr) {
    if (f != nullptr) std::fclose(f);
    return "";
  }
  std::fprintf(f, "connection: &bench\n    accepter: %stcp,127.0.0.1,%d\n"
                  "    options:\n      chardelay: false\n"
                  "    connector: serialdev,%s,115200n81,local\n",
               telnet ? "telnet(rfc2217)," : "", port, link.c_str());
  std::fclose(f);
  server.pid = Start({"ser2net", "-n", "-u", "-P", dir + "/ser2net.pid", "-c", config}, dir, "",
                     dir + "/ser2net.log");
  if (!AwaitListening(port, 5.0)) return "";
  return std::string(telnet ? "rfc2217" : "tcp") + "://127.0.0.1:" + std::to_string(port);
}

Result RunOne(const Options& o, const std::string& work, int number, const Case& c, Protocol p,
              Tool t, const std::string& file) {
  Result r;
  r.c = c;
  r.protocol = p;
  r.tool = t;
  if (c.baud > 0) r.lineSeconds = static_cast<double>(LineBytes(p, c.size)) * 10.0 / static_cast<double>(c.baud);

  std::string dir = work + "/run" + std::to_string(number);
  std::string rxDir = dir + "/rx";
  mkdir(dir.c_str(), 0755);
  mkdir(rxDir.c_str(), 0755);
  std::string linkA = dir + "/a", linkB = dir + "/b";
  std::string base = file.substr(file.rfind('/') + 1);

  // The cable, fresh for every transfer, so nothing of one run reaches the next.
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    r.note = "no pipe";
    return r;
  }
  fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
  std::vector<std::string> cableArgs = {o.nullmodem, linkA, linkB};
  if (c.baud > 0) {
    cableArgs.push_back("--baud");
    cableArgs.push_back(std::to_string(c.baud));
  }
  Child cable, sender, receiver, server;
  cable.pid = Start(cableArgs, dir, "", dir + "/cable.log", pipeFds[1]);
  close(pipeFds[1]);
  bool ready = AwaitReady(pipeFds[0], 5.0);
  close(pipeFds[0]);
  if (!ready) {
    Stop(cable, SIGKILL);
    Reap({&cable}, NowSeconds() + 5);
    r.note = "cable not ready";
    return r;
  }

  // The sender first, so that it is listening when the receiver's first start character
  // comes (lrzsz clears its input when it starts); the clock starts with the receiver.
  bool lrzszSends = !OursSends(t), lrzszReceives = !OursReceives(t);
  std::string txMeasured = dir + "/sender.measured", rxMeasured = dir + "/receiver.measured";
  bool stdio = OursStdio(t), stdioSocat = t == Tool::OursStdio;
  std::string txPort = stdio ? "-" : linkA;
  if (ThroughSer2net(t)) {
    txPort = StartSer2net(dir, linkA, t == Tool::OursViaRfc2217, server);
    if (txPort.empty()) {
      Stop(server, SIGKILL);
      Stop(cable, SIGKILL);
      Reap({&server, &cable}, NowSeconds() + 5);
      r.note = "ser2net not ready";
      return r;
    }
  }
  std::vector<std::string> txArgs = SenderArgs(o, p, t, txPort, file);
  if (ThroughSer2net(t) && c.baud > 0) {
    // The rate the server's line runs at: a network port reckons with it when it closes.
    txArgs.insert(txArgs.begin() + 2, {"--baud", std::to_string(c.baud)});
  }
  std::vector<std::string> rxArgs = ReceiverArgs(o, p, t, stdio ? "-" : linkB, "received.bin");
  if (!stdio && c.baud > 0) {
    // Our ends on the link are told the cable's rate, as a user gives a port's.
    if (OursSends(t) && !ThroughSer2net(t))
      txArgs.insert(txArgs.begin() + 2, {"--baud", std::to_string(c.baud)});
    if (OursReceives(t)) rxArgs.insert(rxArgs.begin() + 2, {"--baud", std::to_string(c.baud)});
  }
  bool txSocat = (lrzszSends && !o.lrzszDirect) || stdioSocat;
  bool rxSocat = (lrzszReceives && !o.lrzszDirect) || stdioSocat;
  // Those not behind socat that talk on standard input and output have the link there.
  bool txOnLink = (lrzszSends || stdio) && !txSocat;
  bool rxOnLink = (lrzszReceives || stdio) && !rxSocat;
  if (txSocat) txArgs = BehindSocat(o, txArgs, linkA, txMeasured);
  if (rxSocat) rxArgs = BehindSocat(o, rxArgs, linkB, rxMeasured);
  sender.pid = Start(txArgs, dir, txOnLink ? linkA : "", dir + "/sender.log");
  timespec settle{0, 300 * 1000000L};
  nanosleep(&settle, nullptr);
  double started = NowSeconds();
  receiver.pid = Start(rxArgs, rxDir, rxOnLink ? linkB : "", dir + "/receiver.log");

  double limit = (c.baud > 0 ? r.lineSeconds * 3 : static_cast<double>(c.size) / 100000.0) + 60;
  // lrzsz's receiver on the link flushes the terminal right after its last ACK, which then may
  // never reach the line: a sender still waiting for it long after the receiver ended well is
  // stopped, and the transfer counts if the file is whole.
  const double kLastAckGrace = 1.5;
  bool flushingReceiver = lrzszReceives && rxOnLink;
  for (double deadline = started + limit;;) {
    Reap({&sender, &receiver}, std::min(deadline, NowSeconds() + 0.1));
    if ((sender.done && receiver.done) || NowSeconds() > deadline) break;
    if (flushingReceiver && receiver.done && WIFEXITED(receiver.status) &&
        WEXITSTATUS(receiver.status) == 0 && NowSeconds() > receiver.endedAt + kLastAckGrace) {
      r.ackLost = true;
      Stop(sender, SIGTERM);
      Reap({&sender}, NowSeconds() + 5);
      break;
    }
  }
  bool timedOut = !sender.done || !receiver.done;
  Stop(sender, SIGKILL);
  Stop(receiver, SIGKILL);
  Reap({&sender, &receiver}, NowSeconds() + 10);
  Stop(server, SIGTERM);
  Reap({&server}, NowSeconds() + 10);
  Stop(cable, SIGTERM);
  Reap({&cable}, NowSeconds() + 10);
  Stop(cable, SIGKILL);
  Reap({&cable}, NowSeconds() + 5);

  r.txCpu = CpuSeconds(sender.usage);
  r.rxCpu = CpuSeconds(receiver.usage);
  r.cableCpu = CpuSeconds(cable.usage);
  r.socatCpu = CpuSeconds(server.usage);  // the relay in front of a network port
  r.txRssKiB = sender.usage.ru_maxrss;
  r.rxRssKiB = receiver.usage.ru_maxrss;
  // Behind socat the program's own figures count; socat's go to their own column.
  for (int side = 0; side < 2; side++) {
    if (!(side == 0 ? txSocat : rxSocat)) continue;
    Child& c = side == 0 ? sender : receiver;
    double& cpu = side == 0 ? r.txCpu : r.rxCpu;
    Measured m = ReadMeasured(side == 0 ? txMeasured : rxMeasured);
    if (!m.valid) continue;
    r.socatCpu += cpu - m.cpu;
    cpu = m.cpu;
    (side == 0 ? r.txRssKiB : r.rxRssKiB) = m.maxRssKiB;
    c.endedAt = m.endedAt;
    if (c.done) c.status = m.status;
  }
  r.elapsed = (r.ackLost ? receiver.endedAt : std::max(sender.endedAt, receiver.endedAt)) - started;
  std::string got = rxDir + "/" + (p == Protocol::Ymodem1k ? base : std::string("received.bin"));
  if (timedOut) {
    r.note = "timed out";
  } else if (!r.ackLost && (!WIFEXITED(sender.status) || WEXITSTATUS(sender.status) != 0)) {
    r.note = "sender failed (exit " + std::to_string(WEXITSTATUS(sender.status)) + ")";
  } else if (!WIFEXITED(receiver.status) || WEXITSTATUS(receiver.status) != 0) {
    r.note = "receiver failed (exit " + std::to_string(WEXITSTATUS(receiver.status)) + ")";
  } else {
    r.note = CompareFiles(file, got);
    r.ok = r.note.empty();
    if (r.ok && r.ackLost) r.note = "ok, last ACK lost";
  }
  if (r.ok) unlink(got.c_str());
  return r;
}

// ---- the table and the CSV -------------------------------------------------------------------

double PerMiB(double seconds, long long size) { return seconds * static_cast<double>(1 << 20) / static_cast<double>(size); }

std::string RateText(long baud) { return baud > 0 ? std::to_string(baud) : std::string("unpaced"); }

void PrintHeader() {
  std::printf("%-8s %-11s %-5s %-14s %9s %9s %6s %9s %11s %11s %7s %7s %8s %8s %6s %6s %10s %10s  %s\n",
              "bit/s", "protocol", "size", "tool", "elapsed", "line", "eff%", "KiB/s", "tx cpu/MiB",
              "rx cpu/MiB", "tx cpu%", "rx cpu%", "tx ms", "rx ms", "tx MB", "rx MB", "cable/MiB",
              "socat/MiB", "result");
  std::fflush(stdout);
}

void PrintRow(Result r) {
  char eff[16] = "-", line[16] = "-";
  if (r.elapsed <= 0) r.elapsed = 1e-9;  // a run that never started shows zeros, not NaN
  if (r.lineSeconds > 0) {
    std::snprintf(eff, sizeof eff, "%.1f", 100.0 * r.lineSeconds / r.elapsed);
    std::snprintf(line, sizeof line, "%.2f", r.lineSeconds);
  }
  double kibs = static_cast<double>(r.c.size) / 1024.0 / r.elapsed;
  std::printf("%-8s %-11s %-5s %-14s %9.2f %9s %6s %9.1f %11.3f %11.3f %7.1f %7.1f %8.1f %8.1f %6.2f %6.2f "
              "%10.3f %10.3f  %s\n",
              RateText(r.c.baud).c_str(), ProtocolName(r.protocol), SizeText(r.c.size).c_str(),
              ToolName(r.tool), r.elapsed, line, eff, kibs, PerMiB(r.txCpu, r.c.size), PerMiB(r.rxCpu, r.c.size),
              100.0 * r.txCpu / r.elapsed, 100.0 * r.rxCpu / r.elapsed, 1000.0 * r.txCpu, 1000.0 * r.rxCpu,
              static_cast<double>(r.txRssKiB) / 1024.0, static_cast<double>(r.rxRssKiB) / 1024.0,
              PerMiB(r.cableCpu, r.c.size), PerMiB(r.socatCpu, r.c.size), r.note.empty() ? "ok" : r.note.c_str());
  std::fflush(stdout);
}

bool WriteCsv(const std::string& path, const std::vector<Result>& results) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::fprintf(f, "bit_per_s,protocol,size_bytes,tool,elapsed_s,line_s,efficiency_pct,kib_per_s,"
                  "tx_cpu_s_per_mib,rx_cpu_s_per_mib,tx_cpu_pct,rx_cpu_pct,cable_cpu_s_per_mib,"
                  "socat_cpu_s_per_mib,tx_cpu_s,rx_cpu_s,tx_peak_kib,rx_peak_kib,result\n");
  for (Result r : results) {
    if (r.elapsed <= 0) r.elapsed = 1e-9;
    std::fprintf(f, "%ld,%s,%lld,%s,%.3f,", r.c.baud, ProtocolName(r.protocol), r.c.size, ToolName(r.tool),
                 r.elapsed);
    if (r.lineSeconds > 0) std::fprintf(f, "%.3f,%.2f,", r.lineSeconds, 100.0 * r.lineSeconds / r.elapsed);
    else std::fprintf(f, ",,");
    std::fprintf(f, "%.1f,%.4f,%.4f,%.2f,%.2f,%.4f,%.4f,%.4f,%.4f,%ld,%ld,%s\n",
                 static_cast<double>(r.c.size) / 1024.0 / r.elapsed, PerMiB(r.txCpu, r.c.size),
                 PerMiB(r.rxCpu, r.c.size), 100.0 * r.txCpu / r.elapsed, 100.0 * r.rxCpu / r.elapsed,
                 PerMiB(r.cableCpu, r.c.size), PerMiB(r.socatCpu, r.c.size), r.txCpu, r.rxCpu, r.txRssKiB,
                 r.rxRssKiB, r.note.empty() ? "ok" : r.note.c_str());
  }
  return std::fclose(f) == 0;
}

// ---- the summaries ---------------------------------------------------------------------------

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool SameCase(const Result& a, const Result& b) {
  return a.c.baud == b.c.baud && a.c.size == b.c.size && a.protocol == b.protocol;
}

// The completed runs of one tool in the case of r: each side's processor time per MiB and
// peak memory, as medians over the repeats; false if there is none.
struct Sides {
  double tx = 0, rx = 0, txMiB = 0, rxMiB = 0;
};
bool MedianSides(const std::vector<Result>& results, const Result& r, Tool tool, Sides* out) {
  std::vector<double> tx, rx, txMem, rxMem;
  for (const Result& x : results) {
    if (!x.ok || x.tool != tool || !SameCase(x, r)) continue;
    tx.push_back(PerMiB(x.txCpu, x.c.size));
    rx.push_back(PerMiB(x.rxCpu, x.c.size));
    txMem.push_back(static_cast<double>(x.txRssKiB) / 1024.0);
    rxMem.push_back(static_cast<double>(x.rxRssKiB) / 1024.0);
  }
  if (tx.empty()) return false;
  *out = {Median(tx), Median(rx), Median(txMem), Median(rxMem)};
  return true;
}

// Our processor time per MiB against lrzsz's, case by case (sioxfer and lrzsz both in the run).
void PrintAgainstLrzsz(const std::vector<Result>& results) {
  bool header = false;
  for (size_t i = 0; i < results.size(); i++) {
    const Result& r = results[i];
    bool first = true;
    for (size_t j = 0; j < i; j++) first = first && !SameCase(results[j], r);
    Sides ours, theirs;
    if (!first || !MedianSides(results, r, Tool::Ours, &ours) ||
        !MedianSides(results, r, Tool::Lrzsz, &theirs))
      continue;
    if (!header) {
      std::printf("\nprocessor time per MiB, sioxfer against lrzsz (medians of the runs; peak memory "
                  "in MB)\n%-8s %-11s %-5s %22s %22s %13s %13s\n", "bit/s", "protocol", "size",
                  "sender ours/lrzsz", "receiver ours/lrzsz", "tx MB", "rx MB");
      header = true;
    }
    std::printf("%-8s %-11s %-5s %7.3f %7.3f %6.2f  %7.3f %7.3f %6.2f  %6.2f %6.2f %6.2f %6.2f\n",
                RateText(r.c.baud).c_str(), ProtocolName(r.protocol), SizeText(r.c.size).c_str(), ours.tx,
                theirs.tx, ours.tx / theirs.tx, ours.rx, theirs.rx, ours.rx / theirs.rx, ours.txMiB,
                theirs.txMiB, ours.rxMiB, theirs.rxMiB);
  }
}

// A straight line through (MiB, seconds) by least squares: seconds per MiB and per file.
void FitLine(const std::vector<double>& mib, const std::vector<double>& sec, double* slope,
             double* fixed) {
  double n = static_cast<double>(mib.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = 0; i < mib.size(); i++) {
    sx += mib[i];
    sy += sec[i];
    sxx += mib[i] * mib[i];
    sxy += mib[i] * sec[i];
  }
  double d = n * sxx - sx * sx;
  *slope = d != 0 ? (n * sxy - sx * sy) / d : 0;
  *fixed = (sy - *slope * sx) / n;
}

// For every rate, protocol and tool run at two sizes or more: what each side costs per MiB of
// the file and per file (the start, the exchanges before and after the data, the exit).
void PrintPerFile(const std::vector<Result>& results) {
  bool header = false;
  for (size_t i = 0; i < results.size(); i++) {
    const Result& r = results[i];
    bool first = true;
    for (size_t j = 0; j < i; j++)
      first = first && !(results[j].c.baud == r.c.baud && results[j].protocol == r.protocol &&
                         results[j].tool == r.tool);
    if (!first) continue;
    std::vector<double> mib, tx, rx;
    std::vector<long long> sizes;
    for (const Result& x : results) {
      if (!x.ok || x.c.baud != r.c.baud || x.protocol != r.protocol || x.tool != r.tool) continue;
      mib.push_back(static_cast<double>(x.c.size) / static_cast<double>(1 << 20));
      tx.push_back(x.txCpu);
      rx.push_back(x.rxCpu);
      if (std::find(sizes.begin(), sizes.end(), x.c.size) == sizes.end()) sizes.push_back(x.c.size);
    }
    if (sizes.size() < 2) continue;
    if (!header) {
      std::printf("\nprocessor time by file size (least squares over the sizes run)\n%-8s %-11s %-14s "
                  "%12s %12s %12s %12s\n", "bit/s", "protocol", "tool", "tx s/MiB", "tx ms/file",
                  "rx s/MiB", "rx ms/file");
      header = true;
    }
    double txSlope, txFixed, rxSlope, rxFixed;
    FitLine(mib, tx, &txSlope, &txFixed);
    FitLine(mib, rx, &rxSlope, &rxFixed);
    std::printf("%-8s %-11s %-14s %12.3f %12.1f %12.3f %12.1f\n", RateText(r.c.baud).c_str(),
                ProtocolName(r.protocol), ToolName(r.tool), txSlope, 1000 * txFixed, rxSlope,
                1000 * rxFixed);
  }
}

// Each tool's peak memory over all its completed runs, sender and receiver.
void PrintPeakMemory(const std::vector<Result>& results, const std::vector<Tool>& tools) {
  std::printf("\npeak memory over all runs, MB (sender / receiver)\n");
  for (Tool t : tools) {
    long txLow = 0, txHigh = 0, rxLow = 0, rxHigh = 0;
    bool any = false;
    for (const Result& r : results) {
      if (!r.ok || r.tool != t) continue;
      txLow = any ? std::min(txLow, r.txRssKiB) : r.txRssKiB;
      rxLow = any ? std::min(rxLow, r.rxRssKiB) : r.rxRssKiB;
      txHigh = std::max(txHigh, r.txRssKiB);
      rxHigh = std::max(rxHigh, r.rxRssKiB);
      any = true;
    }
    if (any)
      std::printf("%-14s %.2f-%.2f / %.2f-%.2f\n", ToolName(t), txLow / 1024.0, txHigh / 1024.0,
                  rxLow / 1024.0, rxHigh / 1024.0);
  }
}

bool Executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

}  // namespace

// --measure FILE PROGRAM ARGS...: runs the program on this process's standard input and
// output and writes its exit status, processor time and end time to FILE.
int Measure(int argc, char** argv) {
  if (argc < 4) return 2;
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  int status = 0;
  rusage u{};
  if (pid < 0 || wait4(pid, &status, 0, &u) != pid) return 2;
  double ended = NowSeconds();
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  FILE* f = std::fopen(argv[2], "w");
  if (f != nullptr) {
    std::fprintf(f, "%d %.6f %.6f %ld\n", status, CpuSeconds(u), ended, u.ru_maxrss);
    std::fclose(f);
  }
  return code;
}

// This program's own path, for socat to run it.
std::string SelfPath() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  return std::string(path, static_cast<size_t>(n));
}

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--measure") == 0) return Measure(argc, argv);
  Options o;
  o.self = SelfPath();
  if (!ParseOptions(argc, argv, o)) {
    Usage(stderr);
    return 2;
  }
  if (!Executable(o.sioxfer) || !Executable(o.nullmodem)) {
    std::fprintf(stderr, "xfer_bench: cannot run %s or %s (build them, or give --build DIR)\n",
                 o.sioxfer.c_str(), o.nullmodem.c_str());
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);

  std::string work = o.work;
  if (work.empty()) {
    char pattern[] = "/tmp/xfer_bench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      std::perror("xfer_bench: mkdtemp");
      return 2;
    }
    work = pattern;
  } else {
    mkdir(work.c_str(), 0755);
  }

  std::vector<Case> plan = Plan(o);
  std::vector<Result> results;
  PrintHeader();
  int number = 0;
  bool allOk = true;
  for (const Case& c : plan) {
    std::string file = work + "/bench-" + SizeText(c.size) + ".bin";
    struct stat st{};
    if (stat(file.c_str(), &st) != 0 && !MakeFile(file, c.size)) {
      std::fprintf(stderr, "xfer_bench: cannot write %s\n", file.c_str());
      return 2;
    }
    for (Protocol p : o.protocols) {
      for (int k = 0; k < o.repeat; k++) {
        for (Tool t : o.tools) {
          Result r = RunOne(o, work, ++number, c, p, t, file);
          allOk = allOk && r.ok;
          PrintRow(r);
          results.push_back(r);
        }
      }
    }
  }
  PrintAgainstLrzsz(results);
  PrintPerFile(results);
  PrintPeakMemory(results, o.tools);
  if (!o.csv.empty() && !WriteCsv(o.csv, results)) {
    std::fprintf(stderr, "xfer_bench: cannot write %s\n", o.csv.c_str());
    return 2;
  }
  if (!o.keep && o.work.empty()) {
    std::string command = "rm -rf '" + work + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "xfer_bench: could not remove %s\n", work.c_str());
  } else if (o.keep) {
    std::printf("work directory: %s\n", work.c_str());
  }
  return allOk ? 0 : 1;
}
