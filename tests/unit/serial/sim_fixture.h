// Common ground of the OVIK32 unit tests: a fixture that attaches simulated devices, opens
// ports on them and, at the end, leaves the library as a new test expects it (ports closed,
// no push-back, no line requests, the initial defaults), since the library keeps its state for
// the life of the process.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ovik32.h"
#include "platform_testing.h"

namespace pt = plat::testing;

class SimLine : public ::testing::Test {
protected:
    void SetUp() override {
        pt::DetachAll();
        winErrorAtStart_ = SioWinError(nullptr, 0);
    }

    void TearDown() override {
        pt::ClearFaults();
        for (auto& entry : devices_) {
            int port = entry.first;
            entry.second.RefuseAllSettings(false);
            if (SioDTR(port, 'R') == SIO_PORT_NOT_OPEN) SioReset(port, 512, 512);
            SioUnGetc(port, 0);
            SioDTR(port, 'C');
            SioRTS(port, 'C');
            SioDone(port);
        }
        SioBaud(-1, 19200);
        SioParms(-1, SIO_NO_PARITY, SIO_ONE_STOP_BIT, 8);
        pt::DetachAll();
    }

    // A simulated device as the port's COM number, not yet opened.
    pt::SimDevice Attach(int port) {
        pt::SimDevice d = pt::Attach(port + 1);
        devices_.emplace_back(port, d);
        return d;
    }

    // A simulated device, opened by SioReset.
    pt::SimDevice Open(int port, int rxQueue = 512, int txQueue = 512) {
        pt::SimDevice d = Attach(port);
        EXPECT_EQ(0, SioReset(port, rxQueue, txQueue));
        return d;
    }

    // The library keeps its last system error for the life of the process, so a test can only
    // show that an operation leaves it alone.
    int WinErrorAtStart() const { return winErrorAtStart_; }

private:
    int winErrorAtStart_ = 0;
    std::vector<std::pair<int, pt::SimDevice>> devices_;
};
