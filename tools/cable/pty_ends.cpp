// The two ends of the cable: kernel pseudo-terminals set raw, named by symbolic links.
//
// A link name is taken only when nothing is there or a dangling symbolic link is (what a killed
// cable leaves behind): a link that leads somewhere belongs to a running cable or to the user,
// and is refused. A cable removes only the links that it made, and only while they still lead
// to its own pseudo-terminal.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "cable_internal.h"

namespace {

// The folder part ("." when there is none) and the last part of a name.
void SplitName(const std::string& name, std::string* folder, std::string* last) {
  size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) {
    *folder = ".";
    *last = name;
  } else {
    *folder = slash == 0 ? "/" : name.substr(0, slash);
    *last = name.substr(slash + 1);
  }
}

// The folder resolved (links, "..", repeated slashes) and the last part; the name as given
// when the folder cannot be resolved (making the link then fails with its own message).
std::string PlaceOf(const std::string& name) {
  std::string folder, last;
  SplitName(name, &folder, &last);
  char resolved[PATH_MAX];
  if (realpath(folder.c_str(), resolved) == nullptr) return name;
  return std::string(resolved) + "/" + last;
}

// True when link names a symbolic link whose target does not exist.
bool Dangling(const std::string& link) {
  struct stat st{};
  return lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && stat(link.c_str(), &st) != 0 &&
         errno == ENOENT;
}

}  // namespace

bool SameLink(const std::string& a, const std::string& b) {
  return a == b || PlaceOf(a) == PlaceOf(b);
}

bool OpenPtyEnd(PtyEnd& end, const std::string& link, const char* program) {
  struct stat st{};
  if (lstat(link.c_str(), &st) == 0 && !Dangling(link)) {
    std::fprintf(stderr, "%s: %s already exists%s; give a name that is free\n", program,
                 link.c_str(), S_ISLNK(st.st_mode) ? " (a link to something that is there)" : "");
    return false;
  }
  char name[256] = {0};
  if (openpty(&end.master, &end.slave, name, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "%s: cannot make a pseudo-terminal: %s\n", program,
                 std::strerror(errno));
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

  // A dangling link is removed first; symlink() then refuses anything that appeared since.
  if (Dangling(link)) (void)unlink(link.c_str());
  if (symlink(name, link.c_str()) != 0) {
    std::fprintf(stderr, "%s: cannot link %s to %s: %s\n", program, link.c_str(), name,
                 std::strerror(errno));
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
