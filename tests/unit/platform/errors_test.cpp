// Error texts and bounded text: the system's words for a code, cut to the buffer, always
// terminated.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform.h"

namespace {

using namespace plat;

// Asks for the system's text of a code; the result is the number of characters stored, without the
// terminator.
DWORD Format(DWORD code, char* buf, DWORD size) {
    return FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, LANG_SYSTEM_DEFAULT, buf,
                          size, nullptr);
}

TEST(ErrorText, GivesTheSystemTextOfTheCode) {
    char buf[128];
    DWORD n = Format(ENOENT, buf, sizeof buf);
    EXPECT_STREQ(buf, "No such file or directory");
    EXPECT_EQ(n, strlen(buf));
}

TEST(ErrorText, IsCutToTheBufferAndTerminated) {
    char buf[8];
    memset(buf, 'x', sizeof buf);
    // A size of 5 holds four characters and the terminator; buf[5] shows that nothing is written
    // past it.
    EXPECT_EQ(Format(ENOENT, buf, 5), 4u);
    EXPECT_STREQ(buf, "No s");
    EXPECT_EQ(buf[5], 'x');
    // One byte has room for the terminator only, so the text is empty.
    EXPECT_EQ(Format(ENOENT, buf, 1), 0u);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(Format(ENOENT, buf, 0), 0u);
    EXPECT_EQ(Format(ENOENT, nullptr, 8), 0u);
}

TEST(ErrorText, LastErrorIsWhatWasSet) {
    SetLastError(EBUSY);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBUSY));
}

TEST(BoundedText, FormatTextNeverOverruns) {
    char buf[6];
    memset(buf, 'x', sizeof buf);
    // Returns what was stored, 3, not the full length of 11 that snprintf would report for "COM12:
    // long".
    EXPECT_EQ(FormatText(buf, 4, "COM%d: %s", 12, "long"), 3);
    EXPECT_STREQ(buf, "COM");
    EXPECT_EQ(buf[4], 'x');
    EXPECT_EQ(lstrlenA(nullptr), 0);
    EXPECT_EQ(lstrlenA("abc"), 3);
}

TEST(IoPort, ReadsAByteOrReportsTheSystemsRefusal) {
    // Cleared first, so that a code found after a failed read comes from that read.
    SetLastError(0);
    // Whether the port may be read depends on the machine and its rights, so both outcomes pass:
    // -1 with an error set, or a byte from 0 to 255.
    int v = ReadIoPortByte(0x3F8 + 5);
    if (v < 0) {
        EXPECT_EQ(v, -1);
        EXPECT_NE(GetLastError(), 0u);
    } else {
        EXPECT_LE(v, 255);
    }
}

}  // namespace
