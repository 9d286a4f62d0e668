// The virtual clock: Sleep and WaitForInput advance it, WaitForInput wakes at the moment queued
// input falls due, and peers run as it moves.
#include <gtest/gtest.h>

#include "platform.h"
#include "platform_testing.h"

namespace {

using namespace plat;
using namespace plat::testing;

// Opens COM1 on a simulated device with the clock 256 ticks short of the 32-bit wrap, so that sums
// and comparisons of times in the tests cross zero. DetachAll runs before and after, so no device
// is carried from one test to the next.
class VirtualClock : public ::testing::Test {
protected:
    void SetUp() override {
        DetachAll();
        UseVirtualClock(0xFFFFFF00u);  // close to the wrap, which must not matter
        dev = Attach(1);
        h = CreateFileA("\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
    }
    void TearDown() override { DetachAll(); }
    SimDevice dev{nullptr};
    HANDLE h = nullptr;
};

TEST_F(VirtualClock, SleepAdvancesExactly) {
    EXPECT_EQ(GetTickCount(), 0xFFFFFF00u);
    Sleep(60000);
    // The sum wraps as the clock does: 60000 less the 256 ticks up to zero gives 59744.
    EXPECT_EQ(GetTickCount(), 0xFFFFFF00u + 60000u);
    EXPECT_EQ(VirtualNow(), GetTickCount());
}

TEST_F(VirtualClock, WaitWithoutInputSpendsTheWholeTime) {
    EXPECT_FALSE(WaitForInput(550));
    EXPECT_EQ(GetTickCount(), 0xFFFFFF00u + 550u);
}

TEST_F(VirtualClock, WaitWakesWhenQueuedInputFallsDue) {
    // Comes to 44, numerically below the present time, so a plain less-than would take the byte as
    // already due.
    DWORD due = 0xFFFFFF00u + 300u;  // past the wrap
    dev.QueueAt(due, {0x06});
    EXPECT_TRUE(WaitForInput(10000));
    EXPECT_EQ(GetTickCount(), due);
    // Waiting does not consume the byte; it stays queued for the ReadFile below.
    EXPECT_EQ(dev.Pending(), 1u);
    uint8_t b = 0;
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(h, &b, 1, &n, nullptr));
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(b, 0x06);
}

TEST_F(VirtualClock, WaitReturnsAtOnceWhenInputIsWaiting) {
    dev.Queue("C");
    DWORD before = GetTickCount();
    EXPECT_TRUE(WaitForInput(10000));
    // The unsigned difference is right even if the clock wraps in between.
    EXPECT_LE(GetTickCount() - before, 1u);
}

TEST_F(VirtualClock, PeerSeesTheClockAtEachDueTime) {
    std::vector<DWORD> seen;
    dev.SetPeer([&](SimDevice&) { seen.push_back(VirtualNow()); });
    DWORD start = GetTickCount();
    dev.QueueAt(start + 100, {'a'});
    dev.QueueAt(start + 200, {'b'});
    Sleep(1000);
    // The peer runs at each due time inside the sleep and once more at its end, not just after the
    // whole sleep.
    EXPECT_EQ(seen, (std::vector<DWORD>{start + 100, start + 200, start + 1000}));
}

TEST_F(VirtualClock, PeerCanReplyLaterThroughQueueAt) {
    // A peer that answers every written byte 500 ms later.
    dev.SetPeer([](SimDevice& line) {
        // Takes the bytes out, so that a later run of the peer finds nothing and does not answer
        // them twice.
        std::vector<uint8_t> got = line.TakeWritten();
        if (!got.empty()) line.QueueAt(VirtualNow() + 500, got);
    });
    DWORD n = 0;
    DWORD start = GetTickCount();
    ASSERT_TRUE(WriteFile(h, "\x15", 1, &n, nullptr));
    // Ends one tick before the reply is due; the second wait then wakes after that one tick,
    // giving 500 in all rather than 998.
    EXPECT_FALSE(WaitForInput(499));
    EXPECT_TRUE(WaitForInput(499));
    EXPECT_EQ(GetTickCount() - start, 500u);
}

}  // namespace
