// UUCP lock files, the lock that terminal programs (minicom, cu, picocom and others) take on a
// serial device: LCK..NAME in the system's lock folder, holding the owner's process id as ten
// ASCII digits and a newline. A device whose lock names a living process is busy; the lock of a
// process that has died is stale and replaced.
//
// The programs do not agree on NAME, so a device is looked up and locked under each name in use:
// the last part of its path (cu, picocom: LCK..ttyUSB0, LCK..28 for /dev/pts/28) and its path
// below /dev with '/' turned into '_' (minicom: LCK..pts_28). A path that is a link is locked
// under the names of the device it leads to, never under the link's own name: links named "a"
// in two folders are two devices.
//
// Taking the locks: one file is written whole under a temporary name and linked into place
// under each name, so that nobody reads a lock that holds no process id yet (one file for all
// the names of a device: a file made and removed costs more than the rest of the open). A lock in the way is judged under an flock
// of its file: while one process judges it, another waits, and finds afterwards that the name
// no longer leads to the file it opened; so two processes that both find a stale lock never
// both replace it. A stale lock is replaced in one step (rename over it), and the lock is read
// again after taking: only one that names this process counts as taken. A lock is removed only
// while it is still the very file this process made. Only regular files are read, opened
// without blocking: anything else under a lock's name (a FIFO, a directory, a device, a link)
// makes the device busy, with a text that names it.
//
// Where the lock folder is missing or not writable (a user outside the folder's group), no lock
// is taken and the open goes on: existing locks are still honoured.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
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
// How often a lock is looked at again when it changes under us, and how long to wait for
// another process that is judging it.
const int kTakeAttempts = 4;
const int kJudgeWaitMs = 200;

struct LockFile {
    std::string path;
    dev_t dev = 0;  // the file this process made, so that only it is ever removed
    ino_t ino = 0;
};

struct Held {
    std::string device;           // the path the device was opened by
    std::vector<LockFile> files;  // the lock files taken for it
};

struct LockTable {
    std::mutex lock;
    std::vector<Held> held;
};
LockTable locks;

// Why the last refusal of this thread was made, for FormatMessageA's text of EBUSY.
thread_local std::string busyText;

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

// The lock files of a device path: under the names of the device it leads to.
std::vector<std::string> LockFiles(const std::string& folder, const std::string& path) {
    char resolved[PATH_MAX];
    std::string device = realpath(path.c_str(), resolved) != nullptr ? resolved : path;
    std::vector<std::string> names = {LastPart(device)};
    if (device.compare(0, 5, "/dev/") == 0) {
        std::string below = device.substr(5);
        for (char& c : below)
            if (c == '/') c = '_';
        if (below != names[0]) names.push_back(below);
    }
    std::vector<std::string> files;
    for (const std::string& name : names) files.push_back(folder + "/LCK.." + name);
    return files;
}

const pid_t kNoLock = -1;      // no such file
const pid_t kUnreadable = -2;  // a file that cannot be read: someone's, and not ours to judge
const pid_t kNotAFile = -3;    // not a regular file: nobody's lock, and not ours to remove

// Opens a lock file for reading without blocking (a FIFO would hang an open that waits), and
// only if it is a regular file: the descriptor (its status in *opened when given), or -1 with
// *owner kNoLock, kUnreadable or kNotAFile.
int OpenLock(const std::string& file, pid_t* owner, struct stat* opened = nullptr) {
    struct stat st;
    if (lstat(file.c_str(), &st) != 0) {
        *owner = errno == ENOENT ? kNoLock : kUnreadable;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *owner = kNotAFile;
        return -1;
    }
    int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *owner = errno == ENOENT ? kNoLock : errno == ELOOP ? kNotAFile : kUnreadable;
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {  // replaced between the looks
        close(fd);
        *owner = kNotAFile;
        return -1;
    }
    if (opened != nullptr) *opened = st;
    return fd;
}

// The process id in an open lock file: ASCII (the usual form) or a binary int (an older one);
// 0 when it holds none.
pid_t ReadOwner(int fd) {
    char text[32] = {0};
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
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

// The owner of a lock file as OpenLock and ReadOwner tell it.
pid_t LockOwner(const std::string& file) {
    pid_t owner = 0;
    int fd = OpenLock(file, &owner);
    if (fd < 0) return owner;
    owner = ReadOwner(fd);
    close(fd);
    return owner;
}

// True if the name still leads to the open file.
bool StillNamed(int fd, const std::string& file) {
    struct stat open, named;
    return fstat(fd, &open) == 0 && lstat(file.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// True if this process took the lock file (for a device it has open).
bool TakenHere(const std::string& file) {
    for (const Held& held : locks.held)
        for (const LockFile& f : held.files)
            if (f.path == file) return true;
    return false;
}

// True while a lock with this owner keeps others out: its process lives (this one only if it
// took the lock, for a device it has open), or it holds no process id yet and is new.
bool OwnerIsLive(const std::string& file, int fd, pid_t owner) {
    if (owner == kNoLock) return false;
    if (owner < 0) return true;
    if (owner == 0) {
        struct stat st;
        return fstat(fd, &st) == 0 && time(nullptr) - st.st_mtime < kUnreadableLockSeconds;
    }
    if (owner == getpid()) return TakenHere(file);
    return kill(owner, 0) == 0 || errno == EPERM;
}

void SayBusy(const std::string& file, pid_t owner) {
    if (owner == kNotAFile)
        busyText = "Device busy: its lock " + file +
                   " is not a regular file (a FIFO, folder, device or link put in its place); "
                   "remove it if no program uses the device";
    else if (owner > 0)
        busyText = "Device busy: its lock " + file + " names process " + std::to_string(owner) +
                   ", which is running";
    else
        busyText = "Device busy: its lock " + file + " is held by another program";
}

// Waits until this process may judge the lock open as fd (kJudgeWaitMs at most); false if
// another process goes on judging it.
bool JudgeAlone(int fd) {
    for (int waited = 0; flock(fd, LOCK_EX | LOCK_NB) != 0; ++waited) {
        if (errno != EWOULDBLOCK && errno != EINTR) return true;  // no flock here: judge all the same
        if (waited >= kJudgeWaitMs) return false;
        timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
    }
    return true;
}

enum class Taken { Yes, NotPossible, Busy };

// A fresh lock of this process under a temporary name in the folder, or "" if none can be
// written there (not ours to write: honour others' locks only).
std::string WriteTemporary(const std::string& folder, LockFile* made) {
    std::string temporary = folder + "/LTMP." + std::to_string(getpid());
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(temporary.c_str(), flags, 0644);
    if (fd < 0 && errno == EEXIST) {
        (void)unlink(temporary.c_str());  // a leftover of a process that had our id
        fd = open(temporary.c_str(), flags, 0644);
    }
    if (fd < 0) return "";
    char text[16];
    int length = snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    struct stat st;
    bool written = write(fd, text, static_cast<size_t>(length)) == length && fstat(fd, &st) == 0;
    // Whatever the umask: every program must read whose lock it is.
    if (written && (st.st_mode & 07777) != 0644) written = fchmod(fd, 0644) == 0;
    close(fd);
    if (!written) {
        (void)unlink(temporary.c_str());
        return "";
    }
    made->dev = st.st_dev;
    made->ino = st.st_ino;
    return temporary;
}

// The file that a device's locks are linked from, written at the first name that needs it.
struct Temporary {
    std::string path;  // "" before it is written, or once a stale lock was replaced by it
    LockFile made;
};

// True if the lock file open as fd (its status st) is the one this process made, still
// holding this process's id.
bool IsOurFile(int fd, const struct stat& st, const LockFile& lock) {
    return st.st_dev == lock.dev && st.st_ino == lock.ino && ReadOwner(fd) == getpid();
}

// True if the lock file is the one this process made.
bool IsOurs(const LockFile& lock) {
    pid_t owner = 0;
    struct stat st;
    int fd = OpenLock(lock.path, &owner, &st);
    if (fd < 0) return false;
    bool ours = IsOurFile(fd, st, lock);
    close(fd);
    return ours;
}

// Takes one lock file, replacing a stale one in the way, from the temporary (written here if
// it is not yet).
Taken TakeOne(const std::string& folder, const std::string& file, Temporary& temporary,
              LockFile* taken) {
    taken->path = file;
    if (temporary.path.empty()) temporary.path = WriteTemporary(folder, &temporary.made);
    if (temporary.path.empty()) {
        // Not ours to write: a lock in the way is still honoured.
        pid_t owner = 0;
        int fd = OpenLock(file, &owner);
        if (fd >= 0) owner = ReadOwner(fd);
        bool live = OwnerIsLive(file, fd, owner);
        if (fd >= 0) close(fd);
        if (!live) return Taken::NotPossible;
        SayBusy(file, owner);
        return Taken::Busy;
    }
    taken->dev = temporary.made.dev;
    taken->ino = temporary.made.ino;
    Taken result = Taken::Busy;
    for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
        if (link(temporary.path.c_str(), file.c_str()) == 0) {
            result = Taken::Yes;
            break;
        }
        if (errno != EEXIST) {
            result = Taken::NotPossible;
            break;
        }
        pid_t owner = 0;
        int fd = OpenLock(file, &owner);
        if (fd < 0 && owner == kNoLock) continue;  // gone meanwhile: link again
        if (fd < 0) {
            SayBusy(file, owner);
            break;
        }
        if (!JudgeAlone(fd)) {
            close(fd);
            SayBusy(file, 0);
            break;
        }
        if (!StillNamed(fd, file)) {  // replaced or removed while we waited: look again
            close(fd);
            continue;
        }
        owner = ReadOwner(fd);
        if (OwnerIsLive(file, fd, owner)) {
            close(fd);
            SayBusy(file, owner);
            break;
        }
        // Stale: ours takes its place in one step, while others wait on its flock. The
        // temporary's name goes with it: a name after this one gets a temporary of its own.
        bool replaced = rename(temporary.path.c_str(), file.c_str()) == 0;
        close(fd);
        if (replaced) temporary.path.clear();
        result = replaced ? Taken::Yes : Taken::NotPossible;
        break;
    }
    // Read again: a program that does not judge under the flock may have come in between.
    if (result == Taken::Yes && !IsOurs(*taken)) {
        SayBusy(file, LockOwner(file));
        result = Taken::Busy;
    }
    return result;
}

// Removes the lock file if it is still the one this process made, judged under its flock so
// that a process replacing it meanwhile is not undone.
void Remove(const LockFile& lock) {
    pid_t owner = 0;
    struct stat st;
    int fd = OpenLock(lock.path, &owner, &st);
    if (fd < 0) return;
    if (JudgeAlone(fd) && StillNamed(fd, lock.path) && IsOurFile(fd, st, lock))
        (void)unlink(lock.path.c_str());
    close(fd);
}

}  // namespace

namespace detail {

bool TakeUucpLock(const std::string& path) {
    busyText.clear();
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return true;  // not a device
    std::lock_guard<std::mutex> guard(locks.lock);
    std::string folder = LockFolder();
    if (folder.empty()) return true;
    Held held{path, {}};
    Temporary temporary;
    bool busy = false;
    for (const std::string& file : LockFiles(folder, path)) {
        LockFile lock;
        Taken taken = TakeOne(folder, file, temporary, &lock);
        if (taken == Taken::Busy) {
            busy = true;
            break;
        }
        if (taken == Taken::Yes) held.files.push_back(lock);
    }
    if (!temporary.path.empty()) (void)unlink(temporary.path.c_str());
    if (busy) {
        for (const LockFile& f : held.files) Remove(f);
        errno = EBUSY;
        return false;
    }
    if (!held.files.empty()) locks.held.push_back(held);
    return true;
}

void ReleaseUucpLock(const std::string& path) {
    std::lock_guard<std::mutex> guard(locks.lock);
    for (size_t i = 0; i < locks.held.size(); ++i) {
        if (locks.held[i].device == path) {
            Held held = locks.held[i];
            locks.held.erase(locks.held.begin() + static_cast<long>(i));
            for (const LockFile& f : held.files) Remove(f);
            return;
        }
    }
}

const char* BusyText() { return busyText.empty() ? nullptr : busyText.c_str(); }

}  // namespace detail
}  // namespace plat
