// Shared by the test hooks of the platform library (this folder, built only with
// TOOLKIT_TEST_HOOKS): the simulated device's record and what the virtual clock and the reset
// of DetachAll need from each hook.
#pragma once

#include <deque>

#include "../plat_internal.h"

namespace plat {
namespace testing {

// One byte queued for the library: due at once, or from the tick given.
struct QueuedByte {
    uint8_t value;
    bool immediate;
    DWORD due;
};

struct SimDevice::State {
    int comNumber = 0;
    bool open = false;
    bool attached = true;  // false once another Attach of the same number replaced it

    std::vector<uint8_t> written;
    std::vector<DWORD> writeTimes;
    std::deque<QueuedByte> queue;  // ordered by due time, so the due bytes form its front
    Peer peer;
    bool inPeer = false;

    DWORD modemLines = 0;
    DWORD injectedErrors = 0;
    DWORD outputCount = 0;

    DCB dcb{};  // the latest accepted block (a fresh device's defaults before that)
    bool dtr = false, rts = false, breakOn = false;
    int setCommStateCalls = 0;
    std::vector<DWORD> escapes;
    std::vector<DWORD> purges;
    DWORD rxQueueSize = 0, txQueueSize = 0;
    COMMTIMEOUTS timeouts{};
    DWORD eventMask = 0;

    std::vector<DWORD> refusedRates;
    bool refuseAll = false;
};

}  // namespace testing

namespace detail {

typedef testing::SimDevice::State SimState;

// The simulated device attached as COMn, or null.
SimState* AttachedSim(int comNumber);
// For the virtual clock: input due now on an open simulated device; the earliest due time
// still to come; the peers of all devices run after the clock moved.
bool AnyOpenSimInputDue();
bool NextOpenSimDue(DWORD* tick);
void RunAllPeers();
bool InPeer();
void ResetSims();
void ResetClock();
void ResetFaults();     // rules and counters
void ResetSettings();   // disk space, I/O port reader, lock folder
}  // namespace detail
}  // namespace plat
