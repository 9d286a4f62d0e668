// The block contents: filling the sender's data field (end of batch, header block, data block),
// the size rule of data blocks, and the helpers that take a received header apart (BaseName and
// the length reader).
#include <climits>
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
    // After a 1024-byte block failed, 128-byte blocks go until a run of them passes cleanly.
    uint32_t left = static_cast<uint32_t>(Xy.FileSize) - Xy.BytesSent;
    return !Xy.ShortBlocks && left >= 1024;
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
    if (Xy.SpareCount > 0) {
        // The next 128 bytes of a 1024-byte block that failed (always whole: such a block
        // held 1024 bytes of the file).
        Xy.BlockSize = 128;
        std::memcpy(Xy.Buffer, Xy.Spare, 128);
        Xy.SpareCount -= 128;
        std::memmove(Xy.Spare, Xy.Spare + 128, static_cast<size_t>(Xy.SpareCount));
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

namespace {

bool IsBlank(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Where the length's digits end (after blanks, a sign and the digits).
int LengthEnd(const uint8_t* text, int size) {
    int i = 0;
    while (i < size && IsBlank(text[i]))
        ++i;
    if (i < size && (text[i] == '+' || text[i] == '-'))
        ++i;
    while (i < size && text[i] >= '0' && text[i] <= '9')
        ++i;
    return i;
}

}  // namespace

int32_t ReadHeaderLength(const uint8_t* text, int size, bool* hasDigits, bool* fits) {
    int i = 0;
    while (i < size && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < size && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Counted in 64 bits and held at a bound past 32, so that no length wraps.
    const uint64_t beyond = 1ull << 32;
    uint64_t value = 0;
    bool digits = false;
    while (i < size && text[i] >= '0' && text[i] <= '9') {
        value = value * 10u + static_cast<uint64_t>(text[i] - '0');
        if (value > beyond)
            value = beyond;
        digits = true;
        ++i;
    }
    bool inRange = negative ? value <= (1ull << 31) : value <= static_cast<uint64_t>(INT32_MAX);
    if (hasDigits != nullptr)
        *hasDigits = digits;
    if (fits != nullptr)
        *fits = inRange;
    if (!inRange)
        return 0;
    int64_t signedValue = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
    return static_cast<int32_t>(signedValue);
}

bool ReadHeaderTime(const uint8_t* text, int size, uint32_t* seconds) {
    int i = LengthEnd(text, size);
    if (i == 0 || i >= size || text[i] != ' ')
        return false;
    ++i;
    uint64_t value = 0;
    int digits = 0;
    while (i < size && text[i] >= '0' && text[i] <= '7' && digits < 12) {
        value = value * 8u + static_cast<uint64_t>(text[i] - '0');
        ++digits;
        ++i;
    }
    bool ended = i >= size || text[i] == ' ' || text[i] == '\0';
    if (digits == 0 || !ended || value == 0 || value > 0xFFFFFFFFull)
        return false;
    *seconds = static_cast<uint32_t>(value);
    return true;
}

bool HasControlCharacter(const char* name) {
    for (const char* p = name; *p != '\0'; ++p) {
        uint8_t c = static_cast<uint8_t>(*p);
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

}  // namespace xy
