// Files on small integer handles (_lopen, _lcreat, _lread, _lwrite, _llseek, _lclose).
//
// A handle is the slot number plus one, never 0 (a driver takes 0 for "no file"). Share modes
// are kept with flock(): deny-write takes a shared lock, exclusive (and deny-read) an exclusive
// one, both without waiting, so that a file being sent cannot be emptied by a receiver. The
// tests' disk-space limit (test builds only) cuts writes short. _lcreat, which creates the files a driver
// receives under names from the line, never follows a symbolic link and opens nothing but a
// regular file. A file opened only for reading is read ahead, so
// that a driver reading a block at a time costs one read() per kReadAheadSize bytes.
#define _FILE_OFFSET_BITS 64
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <mutex>

#include "plat_internal.h"

namespace plat {
namespace {

using detail::Fail;
using detail::Faulted;
using testing::Op;

const int kFiles = 64;
const size_t kReadAheadSize = 32768;

// Bytes read from a read-only file and not yet handed out: ahead[first..end).
struct ReadAhead {
    std::unique_ptr<char[]> ahead;
    size_t first = 0, end = 0;
    size_t Held() const { return end - first; }
};

struct FileTable {
    int fds[kFiles];
    ReadAhead reads[kFiles];
    std::mutex lock;
    FileTable() {
        for (int& fd : fds) fd = -1;
    }
};
FileTable files;

HFILE Keep(int fd, bool readAhead) {
    std::unique_ptr<char[]> buffer;
    if (readAhead) buffer.reset(new (std::nothrow) char[kReadAheadSize]);  // none: read directly
    std::lock_guard<std::mutex> guard(files.lock);
    for (int i = 0; i < kFiles; ++i) {
        if (files.fds[i] < 0) {
            files.fds[i] = fd;
            files.reads[i] = ReadAhead();
            files.reads[i].ahead = std::move(buffer);
            return i + 1;
        }
    }
    close(fd);
    Fail(EMFILE);
    return HFILE_ERROR;
}

// One read() of at most size bytes, retried when interrupted: the count, 0 at the end, or -1.
ssize_t ReadOnce(int fd, char* out, size_t size) {
    ssize_t n;
    do {
        n = read(fd, out, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

int FdOf(HFILE f) {
    if (f < 1 || f > kFiles || files.fds[f - 1] < 0) {
        Fail(EBADF);
        return -1;
    }
    return files.fds[f - 1];
}

// Takes a lock without waiting; a refusal closes fd and reads as "in use".
bool Lock(int fd, int how) {
    if (flock(fd, how | LOCK_NB) == 0) return true;
    int e = errno == EWOULDBLOCK ? EBUSY : errno;
    close(fd);
    Fail(e);
    return false;
}

// Refuses (closing fd) a directory, and when onlyRegular a device, pipe or socket as well.
bool RefuseKind(int fd, bool onlyRegular) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int e = errno;
        close(fd);
        Fail(e);
        return true;
    }
    if (S_ISDIR(st.st_mode) || (onlyRegular && !S_ISREG(st.st_mode))) {
        close(fd);
        Fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        return true;
    }
    return false;
}

// Opens path for writing, creating it if needed, only ever as a regular file: the names come
// from the line, so a symbolic link planted under the name (dangling or not) is refused with
// ELOOP rather than followed out of the folder, and a device, pipe or socket there is refused
// (EINVAL) without being opened. A name that changes kind between the look and the open is
// caught after the open, which O_NONBLOCK and O_NOCTTY keep harmless. Returns fd or -1.
int CreateRegular(LPCSTR path) {
    const int flags = O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    int fd = open(path, flags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
        Fail(errno);
        return -1;
    }
    struct stat st;
    if (lstat(path, &st) != 0) {
        Fail(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        Fail(S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        return -1;
    }
    fd = open(path, flags | O_NONBLOCK);
    if (fd < 0) {
        Fail(errno);
        return -1;
    }
    if (RefuseKind(fd, true)) return -1;
    (void)fcntl(fd, F_SETFL, 0);  // a regular file: plain blocking writes
    return fd;
}

}  // namespace

HFILE _lopen(LPCSTR path, int mode) {
    if (Faulted(Op::FileOpen)) return HFILE_ERROR;
    if (path == nullptr) {
        Fail(ENOENT);
        return HFILE_ERROR;
    }
    int flags;
    switch (mode & 0x3) {
        case OF_READ: flags = O_RDONLY; break;
        case OF_WRITE: flags = O_WRONLY; break;
        case OF_READWRITE: flags = O_RDWR; break;
        default: Fail(EINVAL); return HFILE_ERROR;
    }
    int fd = open(path, flags | O_CLOEXEC);
    if (fd < 0) {
        Fail(errno);
        return HFILE_ERROR;
    }
    if (RefuseKind(fd, false)) return HFILE_ERROR;
    switch (mode & 0x70) {
        case OF_SHARE_DENY_WRITE:
            if (!Lock(fd, LOCK_SH)) return HFILE_ERROR;
            break;
        case OF_SHARE_EXCLUSIVE:
        case OF_SHARE_DENY_READ:
            if (!Lock(fd, LOCK_EX)) return HFILE_ERROR;
            break;
        default: break;
    }
    return Keep(fd, flags == O_RDONLY);
}

HFILE _lcreat(LPCSTR path, int attribute) {
    (void)attribute;
    if (Faulted(Op::FileCreate)) return HFILE_ERROR;
    if (path == nullptr) {
        Fail(ENOENT);
        return HFILE_ERROR;
    }
    // Not O_TRUNC: a file that another holds with deny-write must not be emptied, so the lock
    // comes first and the truncation after it.
    int fd = CreateRegular(path);
    if (fd < 0) return HFILE_ERROR;
    if (!Lock(fd, LOCK_EX)) return HFILE_ERROR;
    if (ftruncate(fd, 0) != 0) {
        int e = errno;
        close(fd);
        Fail(e);
        return HFILE_ERROR;
    }
    return Keep(fd, false);
}

unsigned int _lread(HFILE f, void* buffer, unsigned int count) {
    const unsigned int failed = static_cast<unsigned int>(HFILE_ERROR);
    if (Faulted(Op::FileRead)) return failed;
    int fd = FdOf(f);
    if (fd < 0) return failed;
    if (count == 0) return 0;
    if (buffer == nullptr) {
        Fail(EINVAL);
        return failed;
    }
    // HFILE_ERROR is the failure value, so one call reads less than that.
    if (count > static_cast<unsigned int>(INT_MAX)) count = INT_MAX;
    unsigned int done = 0;
    char* out = static_cast<char*>(buffer);
    ReadAhead& ra = files.reads[f - 1];
    while (done < count) {
        size_t want = count - done;
        if (ra.Held() > 0) {
            size_t n = std::min(want, ra.Held());
            std::memcpy(out + done, ra.ahead.get() + ra.first, n);
            ra.first += n;
            done += static_cast<unsigned int>(n);
            continue;
        }
        bool refill = ra.ahead != nullptr && want < kReadAheadSize;
        ssize_t n = refill ? ReadOnce(fd, ra.ahead.get(), kReadAheadSize)
                           : ReadOnce(fd, out + done, want);
        if (n == 0) break;
        if (n < 0) {
            if (done > 0) break;  // what was read goes out; the failure shows next time
            Fail(errno);
            return failed;
        }
        if (refill) {
            ra.first = 0;
            ra.end = static_cast<size_t>(n);
        } else {
            done += static_cast<unsigned int>(n);
        }
    }
    return done;
}

unsigned int _lwrite(HFILE f, const void* buffer, unsigned int count) {
    const unsigned int failed = static_cast<unsigned int>(HFILE_ERROR);
    if (Faulted(Op::FileWrite)) return failed;
    int fd = FdOf(f);
    if (fd < 0) return failed;
    if (count == 0) return 0;
    if (buffer == nullptr) {
        Fail(EINVAL);
        return failed;
    }
    if (count > static_cast<unsigned int>(INT_MAX)) count = INT_MAX;
    if (!detail::DiskSpaceFor(&count)) return failed;
    unsigned int done = 0;
    const char* in = static_cast<const char*>(buffer);
    while (done < count) {
        ssize_t n = write(fd, in + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done > 0) break;  // report what went out
            Fail(errno);
            return failed;
        }
        if (n == 0) break;
        done += static_cast<unsigned int>(n);
    }
    detail::DiskSpaceUsed(done);
    return done;
}

LONG _llseek(HFILE f, LONG offset, int origin) {
    if (Faulted(Op::FileSeek)) return -1;
    int fd = FdOf(f);
    if (fd < 0) return -1;
    int whence;
    switch (origin) {
        case FILE_BEGIN: whence = SEEK_SET; break;
        case FILE_CURRENT: whence = SEEK_CUR; break;
        case FILE_END: whence = SEEK_END; break;
        default: Fail(EINVAL); return -1;
    }
    // The position the caller knows is the system's less what was read ahead.
    ReadAhead& ra = files.reads[f - 1];
    off_t held = static_cast<off_t>(ra.Held());
    off_t before = lseek(fd, 0, SEEK_CUR) - held;
    off_t target = static_cast<off_t>(offset);
    if (whence == SEEK_CUR) {
        whence = SEEK_SET;
        target += before;
        if (target < 0) {
            Fail(EINVAL);
            return -1;
        }
    }
    off_t pos = lseek(fd, target, whence);
    if (pos < 0) {
        Fail(errno);  // refused: nothing moved
        return -1;
    }
    ra.first = ra.end = 0;
    if (pos > static_cast<off_t>(LONG_MAX)) {
        (void)lseek(fd, before, SEEK_SET);  // the position cannot be reported: stay put
        Fail(EOVERFLOW);
        return -1;
    }
    return static_cast<LONG>(pos);
}

BOOL SetFileWriteTime(HFILE f, DWORD unixSeconds) {
    int fd = FdOf(f);
    if (fd < 0) return FALSE;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    times[1].tv_sec = static_cast<time_t>(unixSeconds);
    times[1].tv_nsec = 0;
    if (futimens(fd, times) != 0) {
        Fail(errno);
        return FALSE;
    }
    return TRUE;
}

HFILE _lclose(HFILE f) {
    bool faulted = Faulted(Op::FileClose);
    DWORD faultCode = GetLastError();
    int fd = FdOf(f);
    if (fd < 0) return HFILE_ERROR;
    {
        std::lock_guard<std::mutex> guard(files.lock);
        files.fds[f - 1] = -1;
        files.reads[f - 1] = ReadAhead();
    }
    // Like close(), a failing close still gives the handle back.
    int rc = close(fd);
    int e = errno;
    if (faulted) {
        Fail(static_cast<int>(faultCode));
        return HFILE_ERROR;
    }
    if (rc != 0) {
        Fail(e);
        return HFILE_ERROR;
    }
    return 0;
}

namespace detail {

int OpenFiles() {
    int n = 0;
    for (int fd : files.fds)
        if (fd >= 0) ++n;
    return n;
}

}  // namespace detail
}  // namespace plat
