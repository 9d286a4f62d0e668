// The checks made on the files of a transfer before any port or file is opened, so that a
// missing file or an unwritable directory changes nothing on disk and is told plainly.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "receive_area.h"
#include "session.h"
#include "shown_text.h"

namespace {

// The drivers' name fields: 127 characters for XMODEM/YMODEM, 255 for ZMODEM, 63 for ASCII.
size_t NameLimit(Protocol p) { return p == Protocol::Ascii ? 63 : p == Protocol::ZModem ? 255 : 127; }

// Cuts at the last slash: "in/a.bin" gives "in" and "a.bin", a bare "a.bin" gives "." and itself.
// A path ending in a slash would leave base empty; PrepareReceive refuses one before it calls, and
// PrepareSend passes a path from realpath, which has none.
void Split(const std::string& path, std::string& dir, std::string& base) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    dir = ".";
    base = path;
  } else {
    dir = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
}

// Works only for a path that exists, and follows links. On failure out keeps its old value and
// errno tells the callers' messages why.
bool Absolute(const std::string& path, std::string& out) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr) return false;
  out = buffer;
  return true;
}

// Can a file be created in dir? Tried for real (and removed at once), since permission bits
// tell nothing on a read-only file system or to root.
bool DirectoryWritable(const std::string& dir, int& err) {
  // mkstemp fills in the six X's in place, so it needs a writable copy with its closing NUL, and
  // it is this changed name that unlink must be given.
  std::string probe = dir + "/.sioxfer-probe-XXXXXX";
  std::vector<char> name(probe.begin(), probe.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) {
    err = errno;
    return false;
  }
  close(fd);
  unlink(name.data());
  return true;
}

}  // namespace

bool EnterDirectory(const std::string& dir) {
  if (chdir(dir.c_str()) == 0) return true;
  std::fprintf(stderr, "sioxfer: cannot enter directory %s: %s\n", ShownText(dir).c_str(),
               std::strerror(errno));
  return false;
}

void RefuseExisting(const std::string& shown) {
  std::fprintf(stderr,
               "sioxfer: %s exists; it is kept and the received file refused (give --overwrite "
               "to replace it, or --rename to keep both)\n",
               shown.c_str());
}

void ReportTooLarge(ReceiveArea& area, const std::string& name, long long maxSize) {
  area.Cut(name, maxSize);
  std::fprintf(stderr,
               "sioxfer: %s went past --max-size %lld bytes; the transfer was ended there and the "
               "sender told\n",
               area.Shown(name).c_str(), maxSize);
}

// Takes the files in the order given and stops at the first that cannot be sent. Items accepted
// before it stay in the vector, so a caller may use them only after kExitOk.
int PrepareSend(const TransferOptions& o, std::vector<SendItem>& items) {
  for (const std::string& path : o.files) {
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) {
      std::fprintf(stderr, "sioxfer: cannot send %s: %s\n", path.c_str(),
                   errno == ENOENT ? "no such file" : std::strerror(errno));
      return kExitFailed;
    }
    if (S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "sioxfer: cannot send %s: it is a directory (give the files in it)\n",
                   path.c_str());
      return kExitFailed;
    }
    // This stands before the open below, because opening a FIFO to read would wait until somebody
    // opened it to write.
    if (!S_ISREG(st.st_mode)) {
      std::fprintf(stderr, "sioxfer: cannot send %s: not a regular file\n", path.c_str());
      return kExitFailed;
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "sioxfer: cannot send %s: %s\n", path.c_str(), std::strerror(errno));
      return kExitFailed;
    }
    close(fd);
    if (o.protocol != Protocol::Ascii && st.st_size >= 0x7fffffffLL) {
      std::fprintf(stderr, "sioxfer: cannot send %s: XMODEM and YMODEM carry files below 2 GiB\n",
                   path.c_str());
      return kExitFailed;
    }
    if (st.st_size == 0 && (o.protocol == Protocol::XModem || o.protocol == Protocol::XModem1K)) {
      std::fprintf(stderr,
                   "sioxfer: cannot send %s: the file is empty, and XMODEM cannot send an empty "
                   "file (use --ymodem)\n",
                   path.c_str());
      return kExitFailed;
    }
    SendItem item;
    item.shown = path;
    item.size = st.st_size;
    std::string absolute;
    // A link is resolved here, so base becomes the name of the file it points to, while shown
    // keeps what the user typed.
    if (!Absolute(path, absolute)) {
      std::fprintf(stderr, "sioxfer: cannot send %s: %s\n", path.c_str(), std::strerror(errno));
      return kExitFailed;
    }
    Split(absolute, item.dir, item.base);
    if (item.base.size() > NameLimit(o.protocol)) {
      std::fprintf(stderr, "sioxfer: cannot send %s: the name is longer than %zu characters\n",
                   path.c_str(), NameLimit(o.protocol));
      return kExitFailed;
    }
    // Names are compared without their directories, so a/log.txt and b/log.txt clash, and so does
    // one file given twice. Each new item is held against those accepted before it, which covers
    // each pair once.
    for (const SendItem& other : items) {
      if (other.base == item.base) {
        std::fprintf(stderr,
                     "sioxfer: cannot send %s and %s in one batch: both are named %s, and the "
                     "receiver keeps one file per name\n",
                     other.shown.c_str(), path.c_str(), item.base.c_str());
        return kExitFailed;
      }
    }
    items.push_back(item);
  }
  return kExitOk;
}

// Needs at least one entry in o.files and reads only the first. The umask set here stays in force
// for the rest of the process. plan is filled as the checks go on, so after a failure it may be
// half set.
int PrepareReceive(const TransferOptions& o, ReceivePlan& plan) {
  // Received files are the sender's data: never writable by others (0644 at most), whatever
  // the umask, as lrzsz's receivers make them.
  umask(umask(0) | 022);
  const std::string& target = o.files.front();
  struct stat st{};
  bool exists = stat(target.c_str(), &st) == 0;
  std::string dir;
  if (exists && S_ISDIR(st.st_mode)) {
    if (o.protocol != Protocol::YModem && o.protocol != Protocol::ZModem) {
      std::fprintf(stderr,
                   "sioxfer: %s is a directory, but %s carries no file name: give the file to "
                   "write, such as %s/received.bin\n",
                   target.c_str(), ProtocolName(o.protocol), target.c_str());
      return kExitUsage;
    }
    dir = target;
    plan.shownDir = target;
    // An empty name means that the sender names the files; RunTransfer also tests for it before it
    // lets a waiting ZMODEM sender change the protocol.
    plan.name.clear();
  } else {
    if (o.protocol == Protocol::ZModem) {
      std::fprintf(stderr,
                   "sioxfer: ZMODEM receives into a directory (the sender names the files): %s "
                   "is not one\n",
                   target.c_str());
      return kExitUsage;
    }
    // Without this, "in/new/" would be split into "in/new" and an empty name, and so look like a
    // receive into a directory. back() may not be called on an empty string, hence the first test.
    if (!target.empty() && target.back() == '/') {
      std::fprintf(stderr, "sioxfer: cannot receive into %s: no such directory\n", target.c_str());
      return kExitFailed;
    }
    if (exists && !S_ISREG(st.st_mode)) {
      std::fprintf(stderr, "sioxfer: cannot receive into %s: not a regular file\n",
                   target.c_str());
      return kExitFailed;
    }
    Split(target, dir, plan.name);
    // A bare "a.bin" gets an empty shownDir, although dir is "." for the calls below; "in/a.bin"
    // gets "in".
    plan.shownDir = target.find('/') == std::string::npos ? "" : dir;
    struct stat lst{};
    bool taken = lstat(target.c_str(), &lst) == 0;  // a dangling link too
    struct stat dst{};
    if (stat(dir.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)) {
      std::fprintf(stderr, "sioxfer: cannot receive into %s: directory %s does not exist\n",
                   target.c_str(), dir.c_str());
      return kExitFailed;
    }
    if (plan.name.size() > NameLimit(o.protocol)) {
      std::fprintf(stderr, "sioxfer: cannot receive into %s: the name is longer than %zu characters\n",
                   target.c_str(), NameLimit(o.protocol));
      return kExitFailed;
    }
    // taken is tested, not exists: a link that points nowhere holds the name too, but stat, which
    // follows it, reports nothing there.
    if (taken && o.existing == ExistingFile::Refuse) {
      RefuseExisting(target);
      return kExitFailed;
    }
    if (exists && o.existing == ExistingFile::Overwrite && access(target.c_str(), W_OK) != 0) {
      std::fprintf(stderr, "sioxfer: cannot replace %s: %s\n", target.c_str(), std::strerror(errno));
      return kExitFailed;
    }
  }
  // Both branches join here. The absolute form stays right even if the working directory changes
  // later; the messages keep dir as it was given.
  if (!Absolute(dir, plan.dir)) {
    std::fprintf(stderr, "sioxfer: cannot receive into %s: %s\n", dir.c_str(), std::strerror(errno));
    return kExitFailed;
  }
  int err = 0;
  // Comes last because it is the one check that writes to the disk: a receive refused earlier has
  // not even made the probe file.
  if (!DirectoryWritable(plan.dir, err)) {
    std::fprintf(stderr, "sioxfer: cannot write to directory %s: %s\n", dir.c_str(),
                 std::strerror(err));
    return kExitFailed;
  }
  return kExitOk;
}
