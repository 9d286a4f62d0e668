// The two ends of the cable: kernel pseudo-terminals set raw, named by symbolic links.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "cable_internal.h"

bool OpenPtyEnd(PtyEnd& end, const std::string& link) {
  char name[256] = {0};
  if (openpty(&end.master, &end.slave, name, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "nullmodem: cannot make a pseudo-terminal: %s\n", std::strerror(errno));
    return false;
  }
  end.slaveName = name;
  end.link = link;
  // Raw from the start: a peer that opens the slave before setting it up must not see echo or
  // line editing of what the other side sends.
  termios tio{};
  if (tcgetattr(end.slave, &tio) == 0) {
    cfmakeraw(&tio);
    (void)tcsetattr(end.slave, TCSANOW, &tio);
  }
  (void)fcntl(end.master, F_SETFL, fcntl(end.master, F_GETFL) | O_NONBLOCK);
  (void)fcntl(end.master, F_SETFD, FD_CLOEXEC);
  (void)fcntl(end.slave, F_SETFD, FD_CLOEXEC);

  // An old link (a cable that was killed) is replaced; anything else at that path is left alone.
  struct stat st{};
  if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    std::fprintf(stderr, "nullmodem: %s exists and is not a symbolic link\n", link.c_str());
    return false;
  }
  std::string temporary = link + ".nullmodem-" + std::to_string(getpid());
  (void)unlink(temporary.c_str());
  if (symlink(name, temporary.c_str()) != 0 || rename(temporary.c_str(), link.c_str()) != 0) {
    std::fprintf(stderr, "nullmodem: cannot link %s to %s: %s\n", link.c_str(), name,
                 std::strerror(errno));
    (void)unlink(temporary.c_str());
    return false;
  }
  end.linked = true;
  return true;
}

void ClosePtyEnd(PtyEnd& end) {
  if (end.linked) {
    char target[256] = {0};
    ssize_t n = readlink(end.link.c_str(), target, sizeof target - 1);
    if (n > 0 && end.slaveName == std::string(target, static_cast<size_t>(n))) {
      (void)unlink(end.link.c_str());
    }
    end.linked = false;
  }
  if (end.slave >= 0) close(end.slave);
  if (end.master >= 0) close(end.master);
  end.slave = end.master = -1;
}
