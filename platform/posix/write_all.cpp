// Writing to a descriptor: every byte, waiting while the system's buffer is full, as a write
// with no time-out does, but not long once the application is interrupted. For the device
// kinds over descriptors.
#include <poll.h>
#include <unistd.h>

#include "plat_internal.h"

namespace plat {
namespace detail {

int WriteAll(int fd, const uint8_t* bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WriteMayWait(size)) return EINTR;
            pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, WaitSliceMs(-1)) < 0 && errno != EINTR) return errno;
            continue;
        }
        return n < 0 ? errno : EIO;
    }
    return 0;
}

}  // namespace detail
}  // namespace plat
