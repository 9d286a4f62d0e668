// The message ring, the texts of the result codes, and FinishTransfer, through which every
// transfer ends.
//
// Sections: text tables; the ring; FinishTransfer.
#include "message_ring.h"
#include "transfer.h"

namespace xy {

// ---- text tables ---------------------------------------------------------------------------
namespace {

// Ordered by code, since the index is XY_UNKNOWN minus the code: a new text goes at the end, and
// the count of 19 that FinishTransfer passes must grow with it.
const char* const XyErrorTexts[] = {
    "Unknown error",                                         // -300
    "Already active",                                        // -301
    "Cannot open file",                                      // -302
    "File is empty",                                         // -303
    "Expected startup character (NAK or 'C') not received",  // -304
    "Startup character was not NAK or 'C'",                  // -305
    "Disk read error",                                       // -306
    "EOT character not ACKed",                               // -307
    "Internal error",                                        // -308
    "Cancelled by other end",                                // -309
    "Out of sync",                                           // -310
    "Retry limit exceeded",                                  // -311
    "Bad packet number",                                     // -312
    "Timed out awaiting incoming character",                 // -313
    "No such file",                                          // -314
    "Port not active",                                       // -315
    "Port range",                                            // -316
    "Disk write error",                                      // -317
    "Aborted by user",                                       // -318
};

const char* const SioErrorTexts[] = {"No data", "Range", "Aborted", "Win32Error"};  // -100..

const char* const PortErrorTexts[] = {
    "Bad port ID", "Port already open", "Port not open", "Memory",
    "Default",     "Hardware",          "Byte size",     "BaudRate",
};  // -1..-8

const char UNKNOWN_TEXT[] = "Unknown error";

// A table's text for code, counting down from first; codes without a text get UNKNOWN_TEXT.
const char* TextOf(const char* const* table, int count, int first, int code) {
    // Codes run downwards while the index runs up: with first at -300, code -313 gives 13, the
    // timeout text.
    int index = first - code;
    // Both bounds matter: a code above first gives a negative index, and one below the table's
    // last gives an index of count or more.
    return (index >= 0 && index < count) ? table[index] : UNKNOWN_TEXT;
}

}  // namespace

// ---- the ring ----------------------------------------------------------------------------------
char* NextMessageSlot() { return plat::NextMessageSlot(Xy.MessageRing, Xy.MsgFirst, Xy.MsgCount); }

// ---- FinishTransfer ------------------------------------------------------------------------
int FinishTransfer(int port, int code) {
    Xy.ResultCode = code;
    Xy.Done = 1;
    Xy.State = ST_IDLE;
    // Success sends no CAN, writes no message and leaves the file alone; TakeEot has already
    // flushed and closed it by then.
    if (code == 0)
        return 0;

    // Codes of -1..-99 mean the port itself is unusable: no point in telling the other side.
    if (code <= SIO_NO_DATA) {
        // SioPutc is called directly and its result ignored, because PutCharFailed would enter
        // FinishTransfer again. AfterCan needs two CANs in a row, so three leave one to spare.
        for (int i = 0; i < 3; ++i)
            SioPutc(port, CAN);
    }
    SioRxClear(port);
    CloseTransferFile();

    char* slot = NextMessageSlot();
    // The lowest range is tested first, as -300 and below also pass the SIO_NO_DATA test: -309
    // would there give index 209 and lose its text.
    if (code <= XY_UNKNOWN) {
        // The state shown is TracedState, because State is already ST_IDLE here. Ports count from
        // 0, COM names from 1.
        plat::FormatText(slot, MSG_SIZE, "!COM%d: ERROR %d (%s) @ State=%d", port + 1, code,
                         TextOf(XyErrorTexts, 19, XY_UNKNOWN, code), Xy.TracedState);
    } else if (code <= SIO_NO_DATA) {
        plat::FormatText(slot, MSG_SIZE, "!COM%d: OVIK Error %d (%s) @ State=%d", port + 1, code,
                         TextOf(SioErrorTexts, 4, SIO_NO_DATA, code), Xy.TracedState);
    } else {
        plat::FormatText(slot, MSG_SIZE, "!COM%d: Port Error %d (%s) @ State=%d", port + 1, code,
                         TextOf(PortErrorTexts, 8, SIO_BAD_PORT_ID, code), Xy.TracedState);
    }
    // The code goes back unchanged, so callers such as WaitForCts can return it directly and
    // theirs see a negative value as the end of the transfer.
    return code;
}

}  // namespace xy
