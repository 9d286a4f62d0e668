// zmDriver, the step function: checks the port and runs at most PASSES_PER_CALL state handlers,
// tracing each state as the machine enters it. A handler that waits does so for STEP_WAIT_MS at
// most, and a call looks at BYTES_PER_CALL characters at most, so every call is short.
#include "session.h"

using namespace zm;

extern "C" int zmDriver(int port) {
    if (Zm.ActivePort < 0 || port != Zm.ActivePort)
        return ZM_NOT_ACTIVE;
    Zm.CallBytes = 0;
    bool endCall = false;
    for (int pass = 0; pass < PASSES_PER_CALL && !endCall; ++pass) {
        if (Zm.State == ZM_ST_IDLE)
            break;
        if (Zm.State != Zm.TracedState) {
            Trace(2, "state %d %s", Zm.State, zmStateName(Zm.State));
            Zm.TracedState = Zm.State;
        }
        if (Zm.State > ZM_ST_IDLE && Zm.State < ZM_ST_RX_START)
            endCall = RunTransmitState();
        else
            endCall = RunReceiveState();
    }
    return Zm.Done || Zm.State == ZM_ST_IDLE ? 0 : 1;
}
