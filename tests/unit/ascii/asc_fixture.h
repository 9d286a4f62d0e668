// Shared set-up of the TAMBEL32 unit tests: port 0 (COM1) opened on a simulated device under the
// virtual clock, the driver initialised for it, and a scratch folder for the transfer files.
// Helpers step the driver as an application would and gather what it shows.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ovik32.h"
#include "platform_testing.h"
#include "tambel32.h"

namespace asctest {

namespace pt = plat::testing;

const uint8_t XON = 0x11, XOFF = 0x13, CAN = 0x18, SUB = 0x1A;

inline std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// One call of ascDriver as the application sees it.
struct StepResult {
    int stateBefore;
    int returned;
    int stateAfter;
    plat::DWORD tick;                // virtual time of the call
    std::vector<uint8_t> written;    // bytes the step put on the line
};

class AscTest : public ::testing::Test {
protected:
    void SetUp() override { Open(1000, 0, 1024); }
    void TearDown() override {
        ascInit(0, 1024, 0);  // closes a file that a failed transfer left open
        Messages();
        SioDone(0);
        pt::DetachAll();
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }

public:

    // Re-opens the line with the clock at startTicks and initialises the driver.
    void Open(plat::DWORD startTicks, int xonXoff, int rxQueueSize) {
        SioDone(0);  // an open port is refused by SioReset
        pt::DetachAll();
        pt::UseVirtualClock(startTicks);
        dev = pt::Attach(1);
        ASSERT_EQ(0, SioReset(0, rxQueueSize, 1024));
        ascInit(0, rxQueueSize, xonXoff);
        Messages();
        dev.TakeWritten();
        if (dir.empty()) {
            char tmpl[] = "/tmp/ascu-XXXXXX";
            ASSERT_NE(nullptr, mkdtemp(tmpl));
            dir = tmpl;
        }
    }

    std::string Path(const std::string& name) const { return dir + "/" + name; }

    void MakeFile(const std::string& name, const std::string& content) const {
        std::ofstream(Path(name), std::ios::binary) << content;
    }

    std::string FileText(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Every message queued so far, oldest first.
    static std::vector<std::string> Messages() {
        std::vector<std::string> out;
        char buf[128];
        while (ascGetMessage(buf, sizeof buf) == 1) out.push_back(buf);
        return out;
    }

    // One ascDriver call, then the clock moves on by advanceMs.
    StepResult Step(plat::DWORD advanceMs = 0) {
        StepResult r;
        r.stateBefore = ascGetParameter(ASC_GET_STATE);
        r.tick = pt::VirtualNow();
        r.returned = ascDriver();
        EXPECT_EQ(r.tick, pt::VirtualNow()) << "ascDriver waited";
        r.stateAfter = ascGetParameter(ASC_GET_STATE);
        r.written = dev.TakeWritten();
        pt::AdvanceClock(advanceMs);
        return r;
    }

    // Steps until ascDriver returns 1 (at most maxSteps calls); every call is recorded.
    std::vector<StepResult> RunToEnd(plat::DWORD advanceMs, int maxSteps = 100000) {
        std::vector<StepResult> steps;
        for (int i = 0; i < maxSteps; i++) {
            steps.push_back(Step(advanceMs));
            if (steps.back().returned == 1) return steps;
        }
        ADD_FAILURE() << "the transfer did not end within " << maxSteps << " steps";
        return steps;
    }

    static std::vector<uint8_t> AllWritten(const std::vector<StepResult>& steps) {
        std::vector<uint8_t> all;
        for (const auto& s : steps) all.insert(all.end(), s.written.begin(), s.written.end());
        return all;
    }

    pt::SimDevice dev{nullptr};
    std::string dir;
};

}  // namespace asctest
