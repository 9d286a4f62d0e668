// What a process sees before and at its first call into the library: the operations that need
// no table work at once, and the first port check sets the table up even for a bad number.
// One test only, so that it always runs in a process that has not used the library yet.
#include <gtest/gtest.h>

#include "ovik32.h"

namespace {

TEST(FirstUse, TableIsSetUpByTheFirstPortCheck) {
    EXPECT_EQ(0, SioWinError(nullptr, 0));
    char buffer[4] = {'Z', 'Z', 'Z', 'Z'};
    EXPECT_EQ(0, SioWinError(buffer, sizeof buffer));
    EXPECT_EQ(0x23, SioInfo('V'));
    EXPECT_EQ(0, SioDebug(7));
    EXPECT_EQ(0, SioBaud(-1, 19200));
    EXPECT_EQ(0, SioParms(-1, SIO_NO_PARITY, SIO_ONE_STOP_BIT, 8));

    EXPECT_EQ(SIO_BAD_PORT_ID, SioGetc(16));
    // Every port now reads as not open.
    for (int port = 0; port < SIO_MAX_PORTS; ++port) EXPECT_EQ(SIO_PORT_NOT_OPEN, SioGetc(port));
    EXPECT_EQ(SIO_PORT_NOT_OPEN, SioDone(0));
    EXPECT_EQ(SIO_BAD_PORT_ID, SioGetc(-1));
}

}  // namespace
