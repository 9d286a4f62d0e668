// Injected faults: the nth call fails with the chosen code, the others go through, and every
// call is counted.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform.h"
#include "platform_testing.h"

namespace {

using namespace plat;
using namespace plat::testing;

// Detaches all devices around each test, so that a port attached by one is not met by the next.
class Faults : public ::testing::Test {
protected:
    void SetUp() override { DetachAll(); }
    void TearDown() override { DetachAll(); }
};

TEST_F(Faults, NthWriteFailsWithTheChosenCode) {
    SimDevice dev = Attach(2);
    HANDLE h = CreateFileA("\\\\.\\COM2", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Strikes the second write only: "a" and "c" reach the device, "b" does not, and the failed
    // call still counts towards the three.
    FailNth(Op::WriteFile, 2, EIO);
    // Starts at 9 so that the 0 seen after the failure must have been written by the call.
    DWORD n = 9;
    EXPECT_TRUE(WriteFile(h, "a", 1, &n, nullptr));
    EXPECT_FALSE(WriteFile(h, "b", 1, &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EIO));
    EXPECT_TRUE(WriteFile(h, "c", 1, &n, nullptr));
    EXPECT_EQ(dev.Written(), (std::vector<uint8_t>{'a', 'c'}));
    EXPECT_EQ(Calls(Op::WriteFile), 3);
}

TEST_F(Faults, FailFromHoldsUntilCleared) {
    // The returned SimDevice is dropped at once, but the device stays attached: the open after
    // ClearFaults finds it.
    Attach(3).Queue("xyz");
    FailFrom(Op::CreateFile, 1, EACCES);
    EXPECT_EQ(CreateFileA("\\\\.\\COM3", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EACCES));
    EXPECT_EQ(CreateFileA("\\\\.\\COM3", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    ClearFaults();
    HANDLE h = CreateFileA("\\\\.\\COM3", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // ClearFaults lifts the faults but keeps the counts: two refused opens and one that succeeded.
    EXPECT_EQ(Calls(Op::CreateFile), 3);

    FailNth(Op::ClearCommError, 1, EIO);
    FailNth(Op::GetCommModemStatus, 1, EIO);
    // Nonzero at the start, so the zeros below prove that a failing query still sets its output.
    DWORD errors = 5, lines = 5;
    EXPECT_FALSE(ClearCommError(h, &errors, nullptr));
    EXPECT_EQ(errors, 0u);
    EXPECT_FALSE(GetCommModemStatus(h, &lines));
    EXPECT_EQ(lines, 0u);  // a refused query reads as all lines off
}

TEST_F(Faults, FileFaultsAndAFailingCloseStillReleases) {
    std::string path = ::testing::TempDir() + "platform_faults.bin";
    HFILE f = _lcreat(path.c_str(), 0);
    ASSERT_NE(f, HFILE_ERROR);
    FailNth(Op::FileWrite, 1, ENOSPC);
    // _lwrite returns unsigned, so the signed HFILE_ERROR is cast before the comparison; _lread
    // below needs the same.
    EXPECT_EQ(_lwrite(f, "abc", 3), static_cast<unsigned>(HFILE_ERROR));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOSPC));
    EXPECT_EQ(_lwrite(f, "abc", 3), 3u);
    FailNth(Op::FileClose, 1, EIO);
    EXPECT_EQ(_lclose(f), HFILE_ERROR);
    // The handle is given up even though the close reported an error, so a caller must not close
    // it again.
    EXPECT_EQ(OpenFileCount(), 0);

    f = _lopen(path.c_str(), OF_READ | OF_SHARE_DENY_WRITE);
    ASSERT_NE(f, HFILE_ERROR);
    // The refused read leaves the position alone: one byte of "abc" is read, the second call
    // fails, and the third asks for 8 and gets the remaining 2.
    FailNth(Op::FileRead, 2, EIO);
    char buf[8];
    EXPECT_EQ(_lread(f, buf, 1), 1u);
    EXPECT_EQ(_lread(f, buf, 1), static_cast<unsigned>(HFILE_ERROR));
    EXPECT_EQ(_lread(f, buf, 8), 2u);
    EXPECT_EQ(_lclose(f), 0);
    EXPECT_EQ(Calls(Op::FileRead), 3);
    remove(path.c_str());
}

}  // namespace
