// The open-device table: CreateFileA and CloseHandle, the device map from COM numbers to
// device paths, and the handle values handed to the libraries.
//
// A handle is the slot number plus one, so it is small, never 0 and never INVALID_HANDLE_VALUE.
// Opening is exclusive: flock() keeps out every other open of the device (in this process too,
// since each open has its own lock), and TIOCEXCL keeps out plain opens of other programs.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "plat_internal.h"

namespace plat {
namespace {

const int kDevices = detail::kMaxDevices;

struct DeviceTable {
    detail::Device slots[kDevices];
    bool inUse[kDevices] = {};  // apart from the large records, so a scan touches one line
    std::mutex lock;            // guards taking and giving back slots
};
DeviceTable table;

// The COM number of a name "\\.\COMn" (n = 1..16), or 0 for any other name.
int ComNumber(const char* name) {
    if (strncmp(name, "\\\\.\\", 4) != 0) return 0;
    const char* p = name + 4;
    if (toupper(static_cast<unsigned char>(p[0])) != 'C' ||
        toupper(static_cast<unsigned char>(p[1])) != 'O' ||
        toupper(static_cast<unsigned char>(p[2])) != 'M')
        return 0;
    p += 3;
    if (!isdigit(static_cast<unsigned char>(p[0])) || p[0] == '0') return 0;
    int n = 0;
    for (; *p != '\0'; ++p) {
        if (!isdigit(static_cast<unsigned char>(*p)) || n > 16) return 0;
        n = n * 10 + (*p - '0');
    }
    return n >= 1 && n <= 16 ? n : 0;
}

std::string DevicePath(const char* name, int com) {
    if (com == 0) return name;
    char var[16];
    snprintf(var, sizeof var, "OVIK_COM%d", com);
    const char* mapped = getenv(var);
    if (mapped != nullptr && mapped[0] != '\0') return mapped;
    char path[32];
    snprintf(path, sizeof path, "/dev/ttyS%d", com - 1);
    return path;
}

HANDLE HandleOf(int slot) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(slot + 1)); }

int TakeSlot() {
    std::lock_guard<std::mutex> guard(table.lock);
    for (int i = 0; i < kDevices; ++i) {
        if (!table.inUse[i]) {
            table.slots[i] = detail::Device();
            table.inUse[i] = true;
            return i;
        }
    }
    return -1;
}

void GiveBack(detail::Device& d) {
    std::lock_guard<std::mutex> guard(table.lock);
    table.inUse[&d - table.slots] = false;
    d = detail::Device();
}

// Opens a real device exclusively; returns the descriptor or -1 with errno set.
int OpenReal(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        errno = EBUSY;
        return -1;
    }
    if (!isatty(fd)) {
        close(fd);
        errno = ENOTTY;
        return -1;
    }
    (void)ioctl(fd, TIOCEXCL);  // refused by some devices; the lock still holds
    detail::SetRawMode(fd);     // a serial device is never a line-editing terminal
    return fd;
}

// Pseudo-terminal slaves: the Unix98 majors 136..143 and the old BSD major 3.
bool IsPseudoTerminal(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    unsigned m = major(st.st_rdev);
    return (m >= 136 && m <= 143) || m == 3;
}

}  // namespace

namespace detail {

Device* Lookup(HANDLE h) {
    intptr_t v = reinterpret_cast<intptr_t>(h);
    if (v < 1 || v > kDevices || !table.inUse[v - 1]) {
        Fail(EBADF);
        return nullptr;
    }
    return &table.slots[v - 1];
}

int OpenDevices(Device* open[kMaxDevices]) {
    int n = 0;
    for (int i = 0; i < kDevices; ++i)
        if (table.inUse[i]) open[n++] = &table.slots[i];
    return n;
}

void CloseSimHandles() {
    for (int i = 0; i < kDevices; ++i) {
        Device& d = table.slots[i];
        if (table.inUse[i] && d.sim != nullptr) {
            d.sim->open = false;
            GiveBack(d);
        }
    }
}

}  // namespace detail

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD flags, HANDLE templ) {
    (void)access;
    (void)share;
    (void)security;
    (void)disposition;
    (void)flags;
    (void)templ;
    if (detail::Faulted(testing::Op::CreateFile)) return INVALID_HANDLE_VALUE;
    if (name == nullptr || name[0] == '\0') {
        detail::Fail(ENOENT);
        return INVALID_HANDLE_VALUE;
    }
    int com = ComNumber(name);
    detail::SimState* sim = com != 0 ? detail::AttachedSim(com) : nullptr;
    if (sim != nullptr && sim->open) {
        detail::Fail(EBUSY);
        return INVALID_HANDLE_VALUE;
    }
    int fd = -1;
    std::string path;
    if (sim == nullptr) {
        path = DevicePath(name, com);
        fd = OpenReal(path);
        if (fd < 0) {
            detail::Fail(errno);
            return INVALID_HANDLE_VALUE;
        }
    }
    int slot = TakeSlot();
    if (slot < 0) {
        if (fd >= 0) close(fd);
        detail::Fail(EMFILE);
        return INVALID_HANDLE_VALUE;
    }
    detail::Device& d = table.slots[slot];
    d.sim = sim;
    d.fd = fd;
    d.path = path;
    if (sim != nullptr) {
        sim->open = true;
    } else {
        d.pseudoTerminal = IsPseudoTerminal(fd);
    }
    if (sim == nullptr && !detail::ReadErrorCounters(fd, d.icount)) {
        d.icountRefused = true;  // a pseudo-terminal counts no line errors
    }
    return HandleOf(slot);
}

BOOL CloseHandle(HANDLE h) {
    bool faulted = detail::Faulted(testing::Op::CloseHandle);
    DWORD faultCode = GetLastError();
    detail::Device* d = detail::Lookup(h);
    if (d == nullptr) return FALSE;
    // Like close(), a failing close still gives the device back.
    BOOL ok = TRUE;
    if (d->sim != nullptr) {
        d->sim->open = false;
    } else {
        detail::FlushOutput();
        // TIOCEXCL outlives our descriptor while another holds the tty open (a cable keeps
        // its slave ends open), so it is lifted first or the next open by a user is refused.
        (void)ioctl(d->fd, TIOCNXCL);
        if (close(d->fd) != 0) {
            detail::Fail(errno);
            ok = FALSE;
        }
    }
    GiveBack(*d);
    if (faulted) {
        detail::Fail(static_cast<int>(faultCode));
        return FALSE;
    }
    return ok;
}

}  // namespace plat
