// Two threads making their first call into the library at the same moment: the one-time set-up
// of the port table runs once, and neither thread sees it half done. Its own program, so that
// the two calls are the process's first (the thread sanitizer step runs it too).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ovik32.h"

namespace {

TEST(FirstUse, TwoThreadsMakingTheirFirstCallAtOnceBothSeeTheTableSetUp) {
    std::atomic<int> waiting{2};
    int results[2][SIO_MAX_PORTS] = {};
    auto firstCalls = [&](int which) {
        // Both threads start their calls together.
        waiting.fetch_sub(1);
        while (waiting.load() > 0) {
        }
        for (int port = 0; port < SIO_MAX_PORTS; ++port) results[which][port] = SioRxQue(port);
    };
    std::thread one(firstCalls, 0), two(firstCalls, 1);
    one.join();
    two.join();
    for (int which = 0; which < 2; ++which)
        for (int port = 0; port < SIO_MAX_PORTS; ++port)
            EXPECT_EQ(SIO_PORT_NOT_OPEN, results[which][port]) << "thread " << which << ", port " << port;
}

}  // namespace
