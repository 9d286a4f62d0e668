// termios2 reader and set-attributes recorder for the pseudo-terminal tests (see line_probe.h).
// The recorder stands in for ioctl() in this test program: every call goes on to the kernel
// unchanged, and set-attributes requests are noted on the way.
#include "line_probe.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <mutex>

namespace {

LineState From(const termios2& t) {
    LineState s;
    std::memset(&s, 0, sizeof s);  // padding too: the tests compare states with memcmp
    s.iflag = t.c_iflag;
    s.oflag = t.c_oflag;
    s.cflag = t.c_cflag;
    s.lflag = t.c_lflag;
    s.ispeed = t.c_ispeed;
    s.ospeed = t.c_ospeed;
    s.vstart = t.c_cc[VSTART];
    s.vstop = t.c_cc[VSTOP];
    return s;
}

std::mutex lock;  // threads of a test open devices at once
bool seen = false;
bool allNow = true;
LineState last{};

}  // namespace

extern "C" __attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    std::unique_lock<std::mutex> guard(lock);
    if (arg != nullptr && (request == TCSETS2 || request == TCSETSW2 || request == TCSETSF2)) {
        last = From(*static_cast<const termios2*>(arg));
        seen = true;
        if (request != TCSETS2) allNow = false;
    }
    if (request == TCSETS || request == TCSETSW || request == TCSETSF) {
        seen = true;
        if (request != TCSETS) allNow = false;
    }
    guard.unlock();
    return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
}

bool ReadLineState(int fd, LineState* out) {
    termios2 t;
    if (syscall(SYS_ioctl, fd, TCGETS2, &t) != 0) return false;
    *out = From(t);
    return true;
}

bool LastLineSet(LineState* out, bool* applyNow) {
    std::lock_guard<std::mutex> guard(lock);
    if (!seen) return false;
    *out = last;
    *applyNow = allNow;
    return true;
}

void ForgetLineSets() {
    std::lock_guard<std::mutex> guard(lock);
    seen = false;
    allNow = true;
}

namespace line {
const unsigned CBAUD_ = CBAUD, BOTHER_ = BOTHER, B2400_ = B2400, B19200_ = B19200, B9600_ = B9600,
               B115200_ = B115200, CSIZE_ = CSIZE, CS5_ = CS5, CS7_ = CS7, CS8_ = CS8,
               PARENB_ = PARENB, PARODD_ = PARODD, CMSPAR_ = CMSPAR, CSTOPB_ = CSTOPB,
               CRTSCTS_ = CRTSCTS, CLOCAL_ = CLOCAL, CREAD_ = CREAD, IXON_ = IXON,
               IXOFF_ = IXOFF, ICRNL_ = ICRNL, ISTRIP_ = ISTRIP, OPOST_ = OPOST,
               ICANON_ = ICANON, ECHO_ = ECHO, ISIG_ = ISIG, IEXTEN_ = IEXTEN;
}
