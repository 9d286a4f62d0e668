// Reading, writing and waiting on the line: GetCharRetry, PutChar, Pause, the CTS wait, the
// drain of an incomplete block, the quiet guard after an EOT, and the look for a cancel among
// discarded input.
//
// No wait spins: the waits sleep in the platform layer, which wakes as soon as input arrives,
// so a character is taken within about a millisecond while an empty read still costs its full
// ten slots of 55 ms, slept as one wait. Every tick comparison is "now - start" in unsigned
// arithmetic (wrap-safe).
#include "transfer.h"

namespace xy {

namespace {

const int READ_TRIES = 10;
const plat::DWORD READ_SLOT_MS = 55;

plat::DWORD Since(plat::DWORD start) { return plat::GetTickCount() - start; }

// Reads one character, waiting for it until ms have passed since the first look found none: a
// character, SIO_NO_DATA or a serial code. The clock is read only then, so a character
// that is already there (most of a block) costs no clock read. A wake-up that brings nothing
// for this port (input on another open device) sleeps a millisecond before it looks again, so
// the wait never turns into a spin.
// expect > 1: this character begins a batch of that many that come back to back (the rest of
// a block), which the wait takes in one wake-up where the device can; when they stop short, the
// line's quiet after them counts as this wait's time for the first that did not come.
// *waited, when given, receives how long it waited for the character (0 for one that was there).
// AwaitMore is that wait after a first look found nothing, kept out of line so that a character
// already there (most of a block) costs its caller no more than the look.
__attribute__((noinline)) int AwaitMore(int port, plat::DWORD ms, plat::DWORD* waited,
                                        plat::DWORD expect) {
    int ch;
    plat::DWORD start = plat::GetTickCount();
    plat::DWORD cameAt = 0;
    bool woke = false;
    for (;;) {
        plat::DWORD spent = Since(start);
        if (spent >= ms)
            return SIO_NO_DATA;
        if (woke) {
            plat::Sleep(1);
            woke = false;
            cameAt = Since(start);
        } else {
            plat::DWORD first = 0;
            int came = plat::WaitForCharacters(ms - spent, expect, &first);
            if (came == plat::WAIT_LINE_QUIET)
                return SIO_NO_DATA;
            woke = came != 0;
            cameAt = spent + first;
        }
        ch = SioGetc(port);
        if (ch != SIO_NO_DATA) {
            if (waited != nullptr)
                *waited = cameAt;
            return ch;
        }
    }
}

int AwaitChar(int port, plat::DWORD ms, plat::DWORD* waited = nullptr, plat::DWORD expect = 1) {
    int ch = SioGetc(port);
    if (ch != SIO_NO_DATA)
        return ch;
    return AwaitMore(port, ms, waited, expect);
}

}  // namespace

int GetCharRetry(int port) { return GetAnswerChar(port, 0); }

int GetAnswerChar(int port, plat::DWORD lineMs) {
    // Ten tries of 55 ms, as one wait: a character that comes within them is taken at once,
    // and a line with nothing coming costs one sleep, not a wake-up every slot.
    int ch = AwaitChar(port, lineMs + READ_TRIES * READ_SLOT_MS);
    if (ch >= 0)
        return Took(ch & 0xFF);
    if (ch != SIO_NO_DATA)
        FinishTransfer(port, ch);
    return ch;
}

int GetBlockCharMore(int port, plat::DWORD ms, plat::DWORD expect, int ch) {
    plat::DWORD waited = 0;
    if (ch == SIO_NO_DATA)
        ch = AwaitMore(port, ms, &waited, expect);
    if (ch >= 0) {
        if (waited > Xy.BlockGapMs)
            Xy.BlockGapMs = waited;
        return Took(ch & 0xFF);
    }
    if (ch != SIO_NO_DATA)
        FinishTransfer(port, ch);
    return ch;
}

plat::DWORD RateCharUs() {
    if (Xy.LineRate <= 0)
        return 0;
    return static_cast<plat::DWORD>(10000000u / static_cast<uint32_t>(Xy.LineRate)) + 1;
}

int PutCharFailed(int port, int result) {
    FinishTransfer(port, result);
    return result;
}

void Pause(plat::DWORD ms) {
    plat::DWORD start = plat::GetTickCount();
    while (Since(start) < ms)
        plat::Sleep(1);
}

int WaitForCts(int port) {
    plat::DWORD start = plat::GetTickCount();
    for (;;) {
        int cts = SioCTS(port);
        if (cts > 0)
            return 0;
        if (cts < 0)
            return FinishTransfer(port, cts);
        if (Since(start) > ANSWER_WAIT_MS)
            return FinishTransfer(port, XY_TIMED_OUT);
        if (plat::InterruptSeen()) {
            // No read ends this wait as a Ctrl-C ends the others: one read now fails with the
            // interrupt's own error, and the transfer ends with it.
            int ch = SioGetc(port);
            if (ch < 0 && ch != SIO_NO_DATA)
                return FinishTransfer(port, ch);
        }
        Pause(1);
    }
}

int QuietFor(int port, plat::DWORD ms) {
    int ch = AwaitChar(port, ms);
    if (ch == SIO_NO_DATA)
        return 1;
    if (ch < 0)
        return FinishTransfer(port, ch);
    Took(ch & 0xFF);
    return 0;
}

int DrainLine(int port, plat::DWORD quietMs, int* leadingCans) {
    plat::DWORD start = plat::GetTickCount();
    bool inRun = true;  // every character so far was a CAN
    // A peer that never falls quiet is not drained for ever: after the ACK/NAK wait the block
    // is answered all the same.
    while (Since(start) <= ANSWER_WAIT_MS) {
        int ch = AwaitChar(port, quietMs);
        if (ch == SIO_NO_DATA)
            return 0;
        if (ch < 0)
            return FinishTransfer(port, ch);
        inRun = inRun && (ch & 0xFF) == CAN;
        if (inRun && leadingCans != nullptr)
            ++*leadingCans;
        Took(ch & 0xFF);
    }
    return 0;
}

int DiscardInput(int port) {
    int cans = 0;
    for (int i = 0; i < DISCARD_LIMIT; ++i) {
        int ch = SioGetc(port);
        if (ch == SIO_NO_DATA)
            break;
        if (ch < 0)
            return FinishTransfer(port, ch);
        if ((ch & 0xFF) == CAN)
            ++cans;
    }
    SioRxClear(port);
    return cans >= 2 ? 1 : 0;
}

int AfterCan(int port) {
    int ch = AwaitChar(port, READ_TRIES * READ_SLOT_MS);
    if (ch == SIO_NO_DATA)
        return SIO_NO_DATA;
    if (ch < 0)
        return FinishTransfer(port, ch);
    if ((ch & 0xFF) == CAN) {
        Took(CAN);
        return 1;
    }
    SioUnGetc(port, ch & 0xFF);  // read (and counted) by the caller's next look
    return 0;
}

}  // namespace xy
