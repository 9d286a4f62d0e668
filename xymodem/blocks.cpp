// The block contents: filling the sender's data field (end of batch, header block, data block),
// the size rule of data blocks, and the helpers that take a received header apart (BaseName and
// the length reader).
#include <cstring>

#include "transfer.h"

namespace xy {

int TextLength(const char* text, int limit) {
    int n = 0;
    while (n < limit && text[n] != '\0')
        ++n;
    return n;
}

bool UseLongBlock() {
    // Single-file mode takes 1024-byte blocks only when the caller asked for them (OneKflag).
    if (!Xy.BatchFlag && Xy.OneKflag == 0)
        return false;
    uint32_t left = static_cast<uint32_t>(Xy.FileSize) - Xy.BytesSent;
    return Xy.ErrorCount < 3 && left >= 1024;
}

namespace {

// Header block: name, NUL, the length in decimal, zeros. A header that does not fit 128 bytes
// (with a zero after the digits) goes as a 1024-byte block rather than losing name or length.
void FillHeader() {
    char digits[16];
    int digitCount = plat::FormatText(digits, sizeof digits, "%ld", static_cast<long>(Xy.FileSize));
    int nameLength = TextLength(Xy.FileName, NAME_SIZE - 1);
    int used = nameLength + 1 + digitCount;
    Xy.BlockSize = used < 128 ? 128 : 1024;
    std::memset(Xy.Buffer, 0, sizeof Xy.Buffer);
    std::memcpy(Xy.Buffer, Xy.FileName, static_cast<size_t>(nameLength));
    std::memcpy(Xy.Buffer + nameLength + 1, digits, static_cast<size_t>(digitCount));
}

}  // namespace

int FillBlock() {
    if (Xy.EndOfBatch) {
        Xy.BlockSize = 128;
        std::memset(Xy.Buffer, 0, 128);
        return 0;
    }
    if (Xy.BlockNbr == 0) {
        FillHeader();
        return 0;
    }
    Xy.BlockSize = UseLongBlock() ? 1024 : 128;
    unsigned int got = plat::_lread(Xy.FileHandle, Xy.Buffer, static_cast<unsigned>(Xy.BlockSize));
    // _lread reports a failure as HFILE_ERROR seen through its unsigned result.
    if (got == 0 || got == static_cast<unsigned int>(plat::HFILE_ERROR) ||
        got > static_cast<unsigned int>(Xy.BlockSize))
        return XY_DISK_READ;
    if (got < static_cast<unsigned int>(Xy.BlockSize))
        std::memset(Xy.Buffer + got, Xy.PadChar, static_cast<size_t>(Xy.BlockSize) - got);
    return 0;
}

void BaseName(char* destination, const char* source) {
    const char* start = source;
    for (const char* p = source; *p != '\0'; ++p) {
        if (*p == ':' || *p == '/' || *p == '\\')
            start = p + 1;
    }
    std::memmove(destination, start, std::strlen(start) + 1);
}

int32_t ReadHeaderLength(const uint8_t* text, int size, bool* hasDigits) {
    int i = 0;
    while (i < size && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < size && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    uint32_t value = 0;  // wraps as 32-bit arithmetic does
    bool digits = false;
    while (i < size && text[i] >= '0' && text[i] <= '9') {
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
        digits = true;
        ++i;
    }
    if (negative)
        value = 0u - value;
    if (hasDigits != nullptr)
        *hasDigits = digits;
    return static_cast<int32_t>(value);
}

}  // namespace xy
