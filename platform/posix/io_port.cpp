// The processor's byte input from an I/O address, through /dev/port where the system offers it
// (root only). Anything else is reported as a failure with the system's code. Tests may put a
// reader of their own in the system's place (test builds only).
#include <fcntl.h>
#include <unistd.h>

#include "plat_internal.h"

namespace plat {

int ReadIoPortByte(unsigned address) {
    int value;
    if (detail::TestIoPortRead(address, &value)) {
        if (value >= 0) return value & 0xFF;
        detail::Fail(-value);
        return -1;
    }
    int fd = open("/dev/port", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        detail::Fail(errno);
        return -1;
    }
    unsigned char byte = 0;
    ssize_t n = pread(fd, &byte, 1, static_cast<off_t>(address));
    int e = errno;
    close(fd);
    if (n != 1) {
        detail::Fail(n < 0 ? e : EIO);
        return -1;
    }
    return byte;
}

}  // namespace plat
