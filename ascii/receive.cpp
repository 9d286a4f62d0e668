// The receive states 300 to 305: discard stale input, create the file, wait for the first
// character, then alternate between taking up to 512 waiting characters and writing them,
// until the line falls quiet, the end character or a CAN arrives. Under XON/XOFF the peer is
// held back by the fill of the port's receive queue. A device that fails ends the receive with
// the port's code, in the first wait as well as while text comes.
#include "ovik32.h"
#include "tambel32.h"
#include "transfer.h"

namespace asc {

// FlowState is the flow character last sent to the peer; results of the sends are ignored.
static void XonCheck(int mark) {
    if (Asc.FlowState == XOFF && SioRxQue(Asc.Port) <= mark) {
        SioPutc(Asc.Port, XON);
        Asc.FlowState = XON;
    }
}

static void XoffCheck(int mark) {
    if (Asc.FlowState == XON && SioRxQue(Asc.Port) >= mark) {
        SioPutc(Asc.Port, XOFF);
        Asc.FlowState = XOFF;
    }
}

// Wrap-safe: the time since the mark is compared, never the sum of mark and limit.
static bool Elapsed(uint32_t limit) {
    return plat::GetTickCount() - Asc.MarkTime > limit;
}

// Writes what Buffer holds; a failed or short write is a disk failure.
static bool WriteBuffer() {
    unsigned int n = plat::_lwrite(Asc.FileHandle, Asc.Buffer,
                                   static_cast<unsigned int>(Asc.BufferIndex));
    return n == static_cast<unsigned int>(Asc.BufferIndex);
}

// The next character of the capture: one that the first wait read, else the port's.
static int NextChar() {
    if (Asc.HaveFirstChar) {
        Asc.HaveFirstChar = 0;
        return Asc.FirstChar;
    }
    return SioGetc(Asc.Port);
}

int RxClearInput() {
    if (Asc.NameRefused) return StepFailed(ASC_CANNOT_OPEN);
    Asc.HaveFirstChar = 0;
    SioRxClear(Asc.Port);
    Asc.State = STATE_RX_CREATE;
    Asc.ByteCount = 0;
    return 0;
}

int RxCreateFile() {
    plat::HFILE f = plat::_lcreat(Asc.FileName, 0);
    if (f < 0) return StepFailed(ASC_CANNOT_OPEN);
    Asc.FileHandle = f;
    Asc.MarkTime = plat::GetTickCount();
    Asc.BufferIndex = 0;
    Asc.State = STATE_RX_FIRST;
    return 0;
}

// The first character is looked for here and read by 303. A count of none (which is also what
// a refused count reads as) is checked with a read: a device that has failed ends the receive
// with its code now rather than as "nothing received" when the wait runs out. A port that is
// not open still counts as nothing waiting. A character that the read finds (it came between
// the count and the read) is kept for 303.
int RxAwaitFirst() {
    bool arrived = SioRxQue(Asc.Port) > 0;
    if (!arrived) {
        int c = SioGetc(Asc.Port);
        if (c == SIO_WIN32_ERROR) return StepFailed(c);
        if (c >= 0) {
            Asc.FirstChar = static_cast<uint8_t>(c);
            Asc.HaveFirstChar = 1;
            arrived = true;
        }
    }
    if (arrived) {
        Asc.State = STATE_RX_TAKE;
        Asc.MarkTime = plat::GetTickCount();
    } else if (Elapsed(Asc.FirstTimeout)) {
        Asc.State = STATE_RX_END;
    }
    return 0;
}

int RxTakeWaiting() {
    if (Asc.XonXoffFlag) {
        XonCheck(Asc.LowMark);
        XoffCheck(Asc.HighMark);
    }
    bool over = false;   // end character or CAN
    bool quiet = false;  // the port was empty past QuietTimeout
    bool stored = false;
    for (int i = 0; i < BLOCK_SIZE; i++) {
        int c = NextChar();
        if (c == SIO_NO_DATA) {
            quiet = Elapsed(Asc.QuietTimeout);
            if (Asc.XonXoffFlag) XonCheck(Asc.LowMark);
            break;
        }
        if (c < 0) {
            // What arrived before the port failed is kept: it goes to the file first.
            if (Asc.BufferIndex > 0 && WriteBuffer()) Asc.BufferIndex = 0;
            return StepFailed(c);
        }
        if ((c & 0xFF) == Asc.EndChar) {
            over = true;
            break;
        }
        if (c == CAN) {
            plat::FormatText(NextMessageSlot(), MSG_SLOT_SIZE, "%s", "Cancelled by sender");
            over = true;
            break;
        }
        Asc.Buffer[Asc.BufferIndex++] = static_cast<uint8_t>(c);
        Asc.ByteCount++;
        stored = true;
        if (Asc.EchoFlag) LineCapture(c);
        if (Asc.BufferIndex >= BLOCK_SIZE) break;
    }
    if (stored) Asc.MarkTime = plat::GetTickCount();
    if (over) {
        Asc.State = STATE_RX_END;  // writes what Buffer holds before closing
    } else if (Asc.BufferIndex > 0) {
        Asc.State = STATE_RX_WRITE;  // characters arrived, even if the quiet time ran out
    } else if (quiet) {
        Asc.State = STATE_RX_END;
    }
    if (Asc.XonXoffFlag) {
        XoffCheck(Asc.HighMark);
        XonCheck(Asc.LowMark);
    }
    return 0;
}

int RxWriteBuffer() {
    if (!WriteBuffer()) return StepFailed(ASC_DISK_IO);
    Asc.BufferIndex = 0;
    Asc.MarkTime = plat::GetTickCount();
    Asc.State = STATE_RX_TAKE;
    return 0;
}

int RxFinish() {
    if (Asc.BufferIndex != 0 && !WriteBuffer()) return StepFailed(ASC_DISK_IO);
    Asc.BufferIndex = 0;
    plat::FormatText(NextMessageSlot(), MSG_SLOT_SIZE, "*** %d bytes received", Asc.ByteCount);
    if (Asc.EchoFlag) LineCapture(LF);  // the last, unterminated echo line, after the summary
    CloseTransferFile();
    Asc.State = STATE_IDLE;
    return 0;
}

}  // namespace asc
