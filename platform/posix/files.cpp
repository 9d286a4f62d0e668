// Files on small integer handles (_lopen, _lcreat, _lread, _lwrite, _llseek, _lclose).
//
// A handle is the slot number plus one, never 0 (a driver takes 0 for "no file"). Share modes
// are kept with flock(): deny-write takes a shared lock, exclusive (and deny-read) an exclusive
// one, both without waiting, so that a file being sent cannot be emptied by a receiver. The
// test's disk-space limit cuts writes short.
#define _FILE_OFFSET_BITS 64
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <mutex>

#include "plat_internal.h"

namespace plat {
namespace {

using detail::Fail;
using detail::Faulted;
using testing::Op;

const int kFiles = 64;

struct FileTable {
    int fds[kFiles];
    std::mutex lock;
    long long diskSpace = -1;  // bytes left for writes; negative: unlimited
    FileTable() {
        for (int& fd : fds) fd = -1;
    }
};
FileTable files;

HFILE Keep(int fd) {
    std::lock_guard<std::mutex> guard(files.lock);
    for (int i = 0; i < kFiles; ++i) {
        if (files.fds[i] < 0) {
            files.fds[i] = fd;
            return i + 1;
        }
    }
    close(fd);
    Fail(EMFILE);
    return HFILE_ERROR;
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

bool RefuseDirectory(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int e = errno;
        close(fd);
        Fail(e);
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        Fail(EISDIR);
        return true;
    }
    return false;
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
    if (RefuseDirectory(fd)) return HFILE_ERROR;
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
    return Keep(fd);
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
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        Fail(errno);
        return HFILE_ERROR;
    }
    if (RefuseDirectory(fd)) return HFILE_ERROR;
    if (!Lock(fd, LOCK_EX)) return HFILE_ERROR;
    if (ftruncate(fd, 0) != 0) {
        int e = errno;
        close(fd);
        Fail(e);
        return HFILE_ERROR;
    }
    return Keep(fd);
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
    while (done < count) {
        ssize_t n = read(fd, out + done, count - done);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(errno);
            return failed;
        }
        done += static_cast<unsigned int>(n);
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
    if (files.diskSpace >= 0) {
        if (files.diskSpace == 0) {
            Fail(ENOSPC);
            return failed;
        }
        if (static_cast<long long>(count) > files.diskSpace)
            count = static_cast<unsigned int>(files.diskSpace);
    }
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
    if (files.diskSpace >= 0) files.diskSpace -= done;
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
    off_t before = lseek(fd, 0, SEEK_CUR);
    off_t pos = lseek(fd, static_cast<off_t>(offset), whence);
    if (pos < 0) {
        Fail(errno);
        return -1;
    }
    if (pos > static_cast<off_t>(LONG_MAX)) {
        (void)lseek(fd, before, SEEK_SET);  // the position cannot be reported: stay put
        Fail(EOVERFLOW);
        return -1;
    }
    return static_cast<LONG>(pos);
}

HFILE _lclose(HFILE f) {
    bool faulted = Faulted(Op::FileClose);
    DWORD faultCode = GetLastError();
    int fd = FdOf(f);
    if (fd < 0) return HFILE_ERROR;
    {
        std::lock_guard<std::mutex> guard(files.lock);
        files.fds[f - 1] = -1;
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

namespace testing {

void SetDiskSpace(long long bytes) { files.diskSpace = bytes < 0 ? -1 : bytes; }

int OpenFileCount() {
    int n = 0;
    for (int fd : files.fds)
        if (fd >= 0) ++n;
    return n;
}

}  // namespace testing
}  // namespace plat
