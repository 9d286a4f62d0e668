// UUCP lock files, the lock that terminal programs (minicom, cu and others) take on a serial
// device: LCK..NAME in the system's lock folder, NAME the last part of the device's path,
// holding the owner's process id as ten ASCII digits and a newline. A device whose lock names
// a living process is busy; the lock of a process that has died is stale and removed.
//
// A path that is a link is locked under the name of the device it leads to (/dev/ttyUSB0 for
// /dev/serial/by-id/..., 3 for /dev/pts/3), never under the link's own name: links named "a"
// in two folders are two devices. The lock is written whole under a temporary name and then
// linked into place, so that nobody reads a lock that holds no process id yet. Where the lock
// folder is missing or not writable (a user outside the folder's group), no lock is taken and
// the open goes on: existing locks are still honoured.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "plat_internal.h"

namespace plat {
namespace {

const char* const kLockFolders[] = {"/var/lock", "/run/lock"};
// A lock without a readable process id is taken as being written, for this long.
const time_t kUnreadableLockSeconds = 5;

struct Held {
    std::string device;  // the path the device was opened by
    std::string file;    // the lock file taken for it
};

struct LockTable {
    std::mutex lock;
    std::vector<Held> held;
};
LockTable locks;

std::string LockFolder() {
    std::string forTests = detail::TestLockFolder();
    if (!forTests.empty()) return forTests;
    for (const char* folder : kLockFolders) {
        struct stat st;
        if (stat(folder, &st) == 0 && S_ISDIR(st.st_mode)) return folder;
    }
    return "";
}

std::string LastPart(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The lock file for a device path: under the name of the device it leads to.
std::string LockFile(const std::string& folder, const std::string& path) {
    char resolved[PATH_MAX];
    const char* device = realpath(path.c_str(), resolved) != nullptr ? resolved : path.c_str();
    return folder + "/LCK.." + LastPart(device);
}

const pid_t kNoLock = -1;      // no such file
const pid_t kUnreadable = -2;  // a file that cannot be read: someone's, and not ours to judge

// The process id in a lock file: ASCII (the usual form) or a binary int (an older one);
// 0 when it holds none, else kNoLock or kUnreadable.
pid_t LockOwner(const std::string& file) {
    int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? kNoLock : kUnreadable;
    char text[32] = {0};
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    bool ascii = true;
    for (ssize_t i = 0; i < n; ++i)
        if (!isdigit(static_cast<unsigned char>(text[i])) && text[i] != ' ' && text[i] != '\n')
            ascii = false;
    if (n == static_cast<ssize_t>(sizeof(int)) && !ascii) {
        int binary;
        memcpy(&binary, text, sizeof binary);
        return binary > 0 ? binary : 0;
    }
    char* end = nullptr;
    long pid = n > 0 ? strtol(text, &end, 10) : 0;
    return pid > 0 && pid <= INT_MAX && end != text ? static_cast<pid_t>(pid) : 0;
}

// True if this process took the lock file (for a device it has open).
bool TakenHere(const std::string& file) {
    for (const Held& held : locks.held)
        if (held.file == file) return true;
    return false;
}

// True while the lock keeps others out: its process lives (this one only if it took the lock,
// for a device it has open), or it holds no process id yet and is new.
bool LockIsLive(const std::string& file) {
    pid_t owner = LockOwner(file);
    if (owner == kNoLock) return false;
    if (owner == kUnreadable) return true;
    if (owner == 0) {
        struct stat st;
        return lstat(file.c_str(), &st) == 0 && time(nullptr) - st.st_mtime < kUnreadableLockSeconds;
    }
    if (owner == getpid()) return TakenHere(file);
    return kill(owner, 0) == 0 || errno == EPERM;
}

enum class Taken { Yes, NotPossible, Busy };

// Takes one lock file, removing a stale one in the way.
Taken TakeOne(const std::string& folder, const std::string& file) {
    std::string temporary = folder + "/LTMP." + std::to_string(getpid());
    (void)unlink(temporary.c_str());  // a leftover of a process that had our id
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return Taken::NotPossible;  // not ours to write: honour others' locks only
    (void)fchmod(fd, 0644);  // whatever the umask: every program must read whose lock it is
    char text[16];
    int length = snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    bool written = write(fd, text, static_cast<size_t>(length)) == length;
    close(fd);
    Taken result = written ? Taken::Busy : Taken::NotPossible;  // Busy: lost both attempts
    for (int attempt = 0; written && attempt < 2; ++attempt) {
        if (link(temporary.c_str(), file.c_str()) == 0) {
            result = Taken::Yes;
            break;
        }
        if (errno != EEXIST) {
            result = Taken::NotPossible;
            break;
        }
        if (LockIsLive(file)) break;
        (void)unlink(file.c_str());  // stale: its process has gone
    }
    (void)unlink(temporary.c_str());
    return result;
}

// Removes the lock file if it still names this process.
void Remove(const std::string& file) {
    if (LockOwner(file) == getpid()) (void)unlink(file.c_str());
}

}  // namespace

namespace detail {

bool TakeUucpLock(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return true;  // not a device
    std::lock_guard<std::mutex> guard(locks.lock);
    std::string folder = LockFolder();
    if (folder.empty()) return true;
    std::string file = LockFile(folder, path);
    Taken taken = LockIsLive(file) ? Taken::Busy : TakeOne(folder, file);
    if (taken == Taken::Busy) {
        errno = EBUSY;
        return false;
    }
    if (taken == Taken::Yes) locks.held.push_back(Held{path, file});
    return true;
}

void ReleaseUucpLock(const std::string& path) {
    std::lock_guard<std::mutex> guard(locks.lock);
    for (size_t i = 0; i < locks.held.size(); ++i) {
        if (locks.held[i].device == path) {
            Remove(locks.held[i].file);
            locks.held.erase(locks.held.begin() + static_cast<long>(i));
            return;
        }
    }
}

}  // namespace detail
}  // namespace plat
