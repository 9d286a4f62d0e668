// Bounded text formatting and length, the platform's stand-ins for wsprintfA and lstrlenA.
#include <cstdio>
#include <cstring>

#include "plat_internal.h"

namespace plat {

int FormatText(char* dst, size_t size, const char* format, ...) {
    if (dst == nullptr || size == 0) return 0;
    if (format == nullptr) {
        dst[0] = '\0';
        return 0;
    }
    va_list args;
    va_start(args, format);
    int n = vsnprintf(dst, size, format, args);
    va_end(args);
    if (n < 0) {
        dst[0] = '\0';
        return 0;
    }
    // vsnprintf reports the length it wanted; the caller gets what is in the buffer.
    if (static_cast<size_t>(n) > size - 1) n = static_cast<int>(size - 1);
    return n;
}

int lstrlenA(LPCSTR s) { return s == nullptr ? 0 : static_cast<int>(strlen(s)); }

}  // namespace plat
