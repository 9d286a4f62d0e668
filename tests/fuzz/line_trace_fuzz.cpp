// Fuzz target: sioxfer's line trace taking arbitrary bytes apart as XMODEM/YMODEM (or text),
// in pieces of any size from either direction, as the line would hand them over.
//
// Input: a mode byte (bit 0: XMODEM/YMODEM, else text), then pieces: a byte whose top bit is
// the direction and whose low 7 bits are the length, and that many bytes. Every line the trace
// writes must name its direction and end in a newline.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "line_trace.h"

// The trace reads the clock through sioxfer's port setup; here time stands still.
double NowSeconds() { return 0.0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    char* text = nullptr;
    size_t textSize = 0;
    std::FILE* out = open_memstream(&text, &textSize);
    if (out == nullptr)
        return 0;
    {
        LineTrace trace(out, (data[0] & 1) != 0);
        size_t i = 1;
        while (i < size) {
            bool in = (data[i] & 0x80) != 0;
            size_t n = data[i] & 0x7F;
            ++i;
            if (n > size - i)
                n = size - i;
            trace.Bytes(in, data + i, n);
            i += n;
        }
        trace.Finish();
    }
    std::fclose(out);
    for (char* line = text; line != nullptr && *line != '\0';) {
        char* end = std::strchr(line, '\n');
        if (end == nullptr)
            std::abort();  // a line without its newline
        if (std::strstr(line, " in ") == nullptr && std::strstr(line, " out ") == nullptr)
            std::abort();  // a line without its direction
        line = end + 1;
    }
    std::free(text);
    return 0;
}
