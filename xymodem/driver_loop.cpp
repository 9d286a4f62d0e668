// xyDriver, the step function: counts the call, checks the port, and runs at most nine passes of
// the state machine (more only to finish a block being sent), one handler per pass, tracing
// each state as the machine enters it.
#include "transfer.h"

namespace xy {

namespace {

const int PASSES_PER_CALL = 9;

void TraceState(int port) {
    if (Xy.DebugLevel < 2 || Xy.State == Xy.TracedState)
        return;
    plat::FormatText(NextMessageSlot(), MSG_SIZE, "COM%d: xyDriver: Tics = %ld, State = %d",
                     port + 1, static_cast<long>(plat::GetTickCount()), Xy.State);
    Xy.TracedState = Xy.State;
}

}  // namespace

bool BadState(int port) {
    plat::FormatText(NextMessageSlot(), MSG_SIZE, "!COM%d: INTERNAL ERROR: Bad state = %d",
                     port + 1, Xy.State);
    FinishTransfer(port, XY_INTERNAL);
    return true;
}

}  // namespace xy

using namespace xy;

extern "C" TOOLKIT_EXPORT int TOOLKIT_CALL xyDriver(int port) {
    // The characters of a block go to the system in one call; the platform sends them before
    // any wait inside the step and when the step returns.
    plat::GatherScope gather;
    Xy.DriverCalls++;
    if (port != Xy.ActivePort)
        return XY_NOT_ACTIVE;

    // The pass limit never cuts a block short: once its first byte is out, its data and check
    // follow in the same call (a file's first check aside, which is held back on purpose), so
    // a receiver never waits for the rest of a block on the application's next call.
    bool endCall = false;
    for (int pass = 0; (pass < PASSES_PER_CALL || BlockUnderWay()) && !endCall; ++pass) {
        TraceState(port);
        int state = Xy.State;
        if (state == ST_IDLE)
            return 0;
        if (state == ST_TX_STARTED)
            Xy.State = ST_TX_BEGIN_FILE;
        else if (state > ST_TX_STARTED && state <= ST_TX_NEXT_BLOCK)
            endCall = RunTransmitState(port);
        else if (state >= ST_RX_BEGIN_FILE && state <= ST_RX_COMPARE)
            endCall = RunReceiveState(port);
        else
            endCall = BadState(port);
    }
    return Xy.Done ? 0 : 1;
}
