// ascDriver: one short step of the current transfer per call, never waiting. Dispatches on the
// state number and ends a transfer whose state it does not know.
#include "tambel32.h"
#include "transfer.h"

using namespace asc;

extern "C" TOOLKIT_EXPORT int TOOLKIT_CALL ascDriver(void) {
    // A burst goes to the system in one call, when the step returns.
    plat::GatherScope gather;
    if (!Asc.Initialized) return StepFailed(ASC_NOT_INITIALIZED);
    if (Asc.State != Asc.LastState) Asc.LastState = Asc.State;
    switch (Asc.State) {
        case STATE_IDLE: return 1;
        case STATE_TX_OPEN: return TxOpenFile();
        case STATE_TX_READ: return TxReadBlock();
        case STATE_TX_FLOW: return TxCheckFlow();
        case STATE_TX_BURST: return TxSendBurst();
        case STATE_TX_PAUSE: return TxPause();
        case STATE_TX_END: return TxFinish();
        case STATE_RX_CLEAR: return RxClearInput();
        case STATE_RX_CREATE: return RxCreateFile();
        case STATE_RX_FIRST: return RxAwaitFirst();
        case STATE_RX_TAKE: return RxTakeWaiting();
        case STATE_RX_WRITE: return RxWriteBuffer();
        case STATE_RX_END: return RxFinish();
        default:
            plat::FormatText(NextMessageSlot(), MSG_SLOT_SIZE, "INTERNAL ERROR: Bad state = %d\n",
                             Asc.State);
            return StepFailed(ASC_BAD_STATE);
    }
}
