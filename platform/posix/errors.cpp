// The last-error code of the platform calls and its text.
//
// GetLastError is the errno of the failed call; FormatMessageA gives the strerror text, so a
// caller sees the same code and words as the system's own tools would show. Network ports add
// a few codes of their own (net/net_errors.h), with their texts.
#include <cstring>

#include "net/net_errors.h"
#include "plat_internal.h"

namespace plat {

namespace {
thread_local DWORD lastError = 0;
}

namespace detail {
void Fail(int code) {
    lastError = static_cast<DWORD>(code);
    errno = code;
}
}  // namespace detail

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD code) { lastError = code; }

DWORD FormatMessageA(DWORD flags, const void* source, DWORD code, DWORD language, char* buffer,
                     DWORD size, va_list* args) {
    (void)source;
    (void)language;
    (void)args;
    if (buffer == nullptr || size == 0 || (flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0) {
        detail::Fail(EINVAL);
        return 0;
    }
    char text[256];
    // The GNU strerror_r returns the text, which may or may not be in our buffer.
    const char* message = net::NetErrorText(static_cast<int>(code));
    if (message == nullptr && code == EBUSY) message = detail::BusyText();
    if (message == nullptr) message = strerror_r(static_cast<int>(code), text, sizeof text);
    size_t length = strlen(message);
    if (length > size - 1) length = size - 1;
    memcpy(buffer, message, length);
    buffer[length] = '\0';
    return static_cast<DWORD>(length);
}

}  // namespace plat
