// The names of received files: from a YMODEM header to a name on disk, and the set of names
// created in the batch.
//
// A header's name loses its directory part. Each control character in it (C0, DEL, and in
// UTF-8 the C1 controls) and each invisible formatting character (bidirectional overrides,
// zero-width characters, line and paragraph separators, ...) becomes '_': such a name would
// otherwise reach a terminal raw, or look like another name. A name that repeats one created
// earlier in this batch, while that file is still there, is created as NAME.1 (NAME.2, ...)
// instead: nothing received earlier in the batch is emptied. Either change is said in a
// message, and the header's own name is kept for xyGetHeaderName. Names are compared as the
// platform's file system compares them (exactly, or with ASCII case folded where names ignore
// case); the set grows with the batch.
#include <cstring>
#include <new>

#include "transfer.h"

namespace xy {

namespace {

// ---- characters that become '_' ----------------------------------------------------------------
struct CodeRange {
    uint32_t first, last;
};

// The C1 controls, and the characters of Unicode's format class with the two separators.
const CodeRange kReplaced[] = {
    {0x0080, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},
    {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

bool IsReplaced(uint32_t code) {
    for (const CodeRange& r : kReplaced) {
        if (code >= r.first && code <= r.last)
            return true;
    }
    return false;
}

// Length of the well-formed UTF-8 sequence at text (2 to 4 bytes) with its code point, or 0.
int Utf8Sequence(const uint8_t* text, uint32_t* code) {
    uint8_t c = text[0];
    int n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0)
        return 0;
    uint32_t value = c & (0x7Fu >> n);
    for (int k = 1; k < n; ++k) {
        if ((text[k] & 0xC0) != 0x80)
            return 0;  // the terminating zero ends a sequence here too
        value = (value << 6) | (text[k] & 0x3Fu);
    }
    if ((n == 3 && value < 0x800) || (n == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
        (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *code = value;
    return n;
}

// Replaces each control or formatting character of name by one '_', in place. True when any
// was replaced. Bytes that are no UTF-8 stay as they are (a name in another code page).
bool MakeSafe(char* name) {
    bool changed = false;
    uint8_t* out = reinterpret_cast<uint8_t*>(name);
    const uint8_t* in = out;
    while (*in != 0) {
        uint32_t code = 0;
        int n = *in >= 0x80 ? Utf8Sequence(in, &code) : 0;
        if (*in < 0x20 || *in == 0x7F || (n > 0 && IsReplaced(code))) {
            *out++ = '_';
            in += n > 0 ? n : 1;
            changed = true;
        } else if (n > 0) {
            std::memmove(out, in, static_cast<size_t>(n));
            out += n;
            in += n;
        } else {
            *out++ = *in++;
        }
    }
    *out = 0;
    return changed;
}

// ---- the names created in this batch -----------------------------------------------------------
std::string NameKey(const char* name) {
    std::string key(name);
    if (plat::FILE_NAMES_IGNORE_CASE) {
        for (char& c : key) {
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return key;
}

bool FileThere(const char* name) {
    plat::HFILE f = plat::_lopen(name, plat::OF_READ | plat::OF_SHARE_DENY_NONE);
    if (f == plat::HFILE_ERROR)
        return false;
    plat::_lclose(f);
    return true;
}

// A file of this name was created earlier in this batch and is still there.
bool HoldsEarlierFile(const char* name) {
    return Xy.NamesCreated.count(NameKey(name)) != 0 && FileThere(name);
}

// FileName repeats a file of this batch: it becomes FileName.N, the first of those that holds
// no file of this batch. False when none fits FileName.
bool NextFreeName() {
    char candidate[NAME_SIZE + 8];
    for (int n = 1; n <= 9999; ++n) {
        int length = plat::FormatText(candidate, sizeof candidate, "%s.%d", Xy.FileName, n);
        if (length > NAME_SIZE - 1)
            return false;
        if (!HoldsEarlierFile(candidate)) {
            std::memcpy(Xy.FileName, candidate, static_cast<size_t>(length) + 1);
            return true;
        }
    }
    return false;
}

// Length of the directory part of FileName (up to and including its last ':', '/' or '\').
int DirectoryLength() {
    int length = 0;
    for (int i = 0; Xy.FileName[i] != '\0'; ++i) {
        char c = Xy.FileName[i];
        if (c == ':' || c == '/' || c == '\\')
            length = i + 1;
    }
    return length;
}

void Notice(int port, const char* why) {
    plat::FormatText(NextMessageSlot(), MSG_SIZE, "COM%d: Stored as '%s' (%s)", port + 1,
                     Xy.FileName, why);
}

}  // namespace

void ForgetBatchNames() { Xy.NamesCreated.clear(); }

bool NameFromHeader(int nameLength) {
    if (Xy.NameGiven && Xy.FilesCreated == 0)
        return true;
    char base[BUFFER_SIZE + 1];
    std::memcpy(base, Xy.Buffer, static_cast<size_t>(nameLength));
    base[nameLength] = '\0';
    BaseName(base, base);
    int baseLength = TextLength(base, BUFFER_SIZE);
    if (baseLength == 0 || baseLength > NAME_SIZE - 1 || std::strcmp(base, ".") == 0 ||
        std::strcmp(base, "..") == 0)
        return false;
    std::memcpy(Xy.HeaderName, base, static_cast<size_t>(baseLength) + 1);
    Xy.NameMadeSafe = MakeSafe(base) ? 1 : 0;
    baseLength = TextLength(base, BUFFER_SIZE);
    int directory = Xy.NameGiven ? DirectoryLength() : 0;
    if (directory + baseLength > NAME_SIZE - 1)
        return false;
    std::memcpy(Xy.FileName + directory, base, static_cast<size_t>(baseLength) + 1);
    return true;
}

bool CreateReceivedFile(int port) {
    bool repeated = HoldsEarlierFile(Xy.FileName);
    if (repeated && !NextFreeName())
        return false;
    plat::HFILE handle = plat::_lcreat(Xy.FileName, 0);
    if (handle <= 0)
        return false;
    try {
        Xy.NamesCreated.insert(NameKey(Xy.FileName));
    } catch (const std::bad_alloc&) {
        plat::_lclose(handle);
        return false;
    }
    Xy.FileHandle = handle;
    Xy.FilesCreated++;
    if (Xy.NameMadeSafe)
        Notice(port, "control characters in the name");
    if (repeated)
        Notice(port, "the name repeats one of this batch");
    return true;
}

}  // namespace xy
