// What a process that has loaded TAMBEL32 but never called ascInit sees: ascDriver fails with
// ASC_NOT_INITIALIZED and tells port 0. Its own program, so that no other test ran before it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ovik32.h"
#include "platform_testing.h"
#include "tambel32.h"

namespace {

namespace pt = plat::testing;

TEST(LoadState, DriverBeforeInitFailsWithNotInitialized) {
    pt::UseVirtualClock(1000);
    pt::SimDevice dev = pt::Attach(1);
    ASSERT_EQ(0, SioReset(0, 1024, 1024));
    dev.Queue("stale");

    EXPECT_EQ(1, ascDriver());
    EXPECT_EQ(100, ascGetParameter(ASC_GET_STATE));
    EXPECT_EQ(0, ascGetParameter(ASC_GET_ERROR_STATE));
    EXPECT_EQ(ASC_NOT_INITIALIZED, ascGetParameter(ASC_GET_RESULT));
    char buf[80];
    ASSERT_EQ(1, ascGetMessage(buf, sizeof buf));
    EXPECT_STREQ("ascDriver: Error=-700 (State=0)", buf);
    EXPECT_EQ(0, ascGetMessage(buf, sizeof buf));
    EXPECT_EQ(std::vector<uint8_t>(6, 0x18), dev.TakeWritten());
    EXPECT_EQ(0u, dev.Pending());

    // It stays so on every call until ascInit.
    EXPECT_EQ(1, ascDriver());
    EXPECT_EQ(1, ascGetMessage(buf, sizeof buf));
    ascInit(0, 1024, 0);
    EXPECT_EQ(1, ascDriver());
    EXPECT_EQ(0, ascGetParameter(ASC_GET_RESULT));
    EXPECT_EQ(0, ascGetMessage(buf, sizeof buf));
    SioDone(0);
    pt::DetachAll();
}

}  // namespace
