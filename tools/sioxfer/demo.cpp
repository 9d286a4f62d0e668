// sioxfer demo: a YMODEM transfer over a virtual null-modem cable paced at 115200 bit/s, with
// no hardware and no options. The cable runs in a child process, the receiver is this program
// started again as a child ('sioxfer receive'), and the sender runs here with the progress
// display; at the end the received file is compared with the one sent.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cable.h"
#include "progress.h"
#include "session.h"

namespace {

const long kDemoBaud = 115200;
const double kLineBytesPerSecond = kDemoBaud / 10.0;  // 8N1: ten bits a byte
const long kDemoSize = 300 * 1024;
const char kFileName[] = "demo-300KiB.bin";

// A file with some structure (text lines) and some noise (random bytes), reproducible.
bool WriteDemoFile(const std::string& path) {
  std::vector<unsigned char> data;
  data.reserve(kDemoSize);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  int line = 0;
  while (static_cast<long>(data.size()) < kDemoSize) {
    char text[80];
    int n = std::snprintf(text, sizeof text, "line %06d of the sioxfer demo file\n", line++);
    data.insert(data.end(), text, text + n);
    for (int i = 0; i < 64; i++) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      data.push_back(static_cast<unsigned char>(x));
    }
  }
  data.resize(kDemoSize);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

bool SameFiles(const std::string& a, const std::string& b, std::string& why) {
  FILE* fa = std::fopen(a.c_str(), "rb");
  FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa != nullptr && fb != nullptr;
  if (!same) why = "the received file is missing";
  long long offset = 0;
  while (same) {
    int ca = std::fgetc(fa);
    int cb = std::fgetc(fb);
    if (ca != cb) {
      same = false;
      why = cb == EOF ? "the received file is shorter" : ca == EOF ? "the received file is longer"
                                                                   : "the files differ at byte " +
                                                                         std::to_string(offset);
    }
    if (ca == EOF) break;
    offset++;
  }
  if (fa != nullptr) std::fclose(fa);
  if (fb != nullptr) std::fclose(fb);
  return same;
}

// Waits up to seconds for a child; kills it when it does not end. Returns its exit status.
int Reap(pid_t pid, double seconds, bool terminate) {
  if (terminate) kill(pid, SIGTERM);
  double until = NowSeconds() + seconds;
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0 && errno != EINTR) return -1;
    if (NowSeconds() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    SleepMs(10);
  }
}

std::string SelfPath(const char* argv0) {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) {
    buffer[n] = '\0';
    return buffer;
  }
  return argv0;
}

void RemoveTree(const std::string& dir, const std::vector<std::string>& files) {
  for (const std::string& f : files) unlink(f.c_str());
  rmdir((dir + "/received").c_str());
  rmdir(dir.c_str());
}

}  // namespace

int RunDemo(const char* self) {
  char tmpl[] = "/tmp/sioxfer-demo-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    std::fprintf(stderr, "sioxfer demo: cannot make a directory in /tmp: %s\n", std::strerror(errno));
    return kExitFailed;
  }
  std::string dir = tmpl;
  std::string linkA = dir + "/a", linkB = dir + "/b";
  std::string source = dir + "/" + kFileName;
  std::string received = dir + "/received/" + kFileName;
  std::vector<std::string> files = {source, received, received + ".partial"};
  if (mkdir((dir + "/received").c_str(), 0755) != 0 || !WriteDemoFile(source)) {
    std::fprintf(stderr, "sioxfer demo: cannot write the demo file in %s\n", dir.c_str());
    RemoveTree(dir, files);
    return kExitFailed;
  }
  std::printf("sioxfer demo: YMODEM, a %ld-byte file over a virtual null-modem cable paced at "
              "%ld bit/s\n(the line carries at most %.0f bytes/s)\n\n",
              kDemoSize, kDemoBaud, kLineBytesPerSecond);
  std::fflush(stdout);

  // The cable, in a child so that its relay never competes with the sender for this process.
  int ready[2];
  if (pipe(ready) != 0) return kExitFailed;
  std::fflush(stderr);
  pid_t cable = fork();
  if (cable == 0) {
    close(ready[0]);
    CableOptions options;
    options.linkA = linkA;
    options.linkB = linkB;
    options.baud = kDemoBaud;
    options.report = nullptr;
    options.onReady = [&] {
      (void)!write(ready[1], "r", 1);
      close(ready[1]);
    };
    _exit(RunCable(options, &g_interrupted));
  }
  close(ready[1]);
  pollfd p = {ready[0], POLLIN, 0};
  char byte = 0;
  bool cableReady = cable > 0 && poll(&p, 1, 10000) == 1 && read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  if (!cableReady) {
    std::fprintf(stderr, "sioxfer demo: the virtual cable did not start\n");
    if (cable > 0) Reap(cable, 2, true);
    RemoveTree(dir, files);
    return kExitFailed;
  }

  // The receiver: this program again, as a user would start it on the other end.
  std::string program = SelfPath(self);
  std::string into = dir + "/received/";
  pid_t receiver = fork();
  if (receiver == 0) {
    execl(program.c_str(), "sioxfer", "receive", "--ymodem", "--port", linkB.c_str(), "--baud",
          "115200", "-q", into.c_str(), static_cast<char*>(nullptr));
    std::fprintf(stderr, "sioxfer demo: cannot start the receiver %s: %s\n", program.c_str(),
                 std::strerror(errno));
    _exit(127);
  }

  TransferOptions o;
  o.direction = Direction::Send;
  o.protocol = Protocol::YModem;
  o.files = {source};
  o.line.port = linkA;
  o.line.baud = kDemoBaud;
  double start = NowSeconds();
  int sent = RunTransfer(o);
  double elapsed = NowSeconds() - start;

  int receiverStatus = receiver > 0 ? Reap(receiver, sent == kExitOk ? 15 : 0.5, sent != kExitOk) : -1;
  Reap(cable, 5, true);

  std::string why;
  bool same = sent == kExitOk && receiverStatus == 0 && SameFiles(source, received, why);
  std::printf("\n");
  if (same) {
    double rate = kDemoSize / elapsed;
    std::printf("Received file identical: %ld bytes in %.1f s, %.0f bytes/s (%s),\n"
                "%.1f%% of the line's capacity of %.0f bytes/s.\n",
                kDemoSize, elapsed, rate, RateText(rate).c_str(), 100.0 * rate / kLineBytesPerSecond,
                kLineBytesPerSecond);
  } else {
    if (sent != kExitOk) why = "the send failed";
    else if (receiverStatus != 0) why = "the receiver ended with status " + std::to_string(receiverStatus);
    std::printf("Demo FAILED: %s.\n", why.c_str());
  }
  RemoveTree(dir, files);
  return same ? kExitOk : kExitFailed;
}
