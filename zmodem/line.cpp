// The line: reading what arrives into the input buffer and feeding it to the reader that the
// state expects, sending a built frame, the cancel, and the clock.
//
// No wait spins: a read with nothing there sleeps in the platform layer until input comes or
// its time is up, and a call waits STEP_WAIT_MS at most, so that the application stays in
// control. Every tick comparison is "now - mark" in unsigned arithmetic (wrap-safe).
#include "session.h"

namespace zm {

namespace {

// Refills the input buffer. The count read, 0 for nothing, or a serial code.
int Refill() {
    Zm.InFirst = Zm.InEnd = 0;
    int n = SioGets(Zm.ActivePort, reinterpret_cast<char*>(Zm.In), IN_SIZE);
    if (n < 0)
        return n;
    Zm.InEnd = n;
    Zm.RxCount += n;
    if (n > 0)
        Zm.LastInput = plat::GetTickCount();
    return n;
}

// Waits until input may be there or ms have passed: true when it may.
bool AwaitInput(plat::DWORD start, plat::DWORD ms) {
    plat::DWORD spent = Since(start);
    if (spent >= ms)
        return false;
    if (plat::WaitForInput(ms - spent) == 0)
        return Since(start) < ms;
    return true;
}

}  // namespace

plat::DWORD Since(plat::DWORD mark) { return plat::GetTickCount() - mark; }

void StartWait() { Zm.MarkTime = plat::GetTickCount(); }

bool WaitedLonger(plat::DWORD ms) { return Since(Zm.MarkTime) >= ms; }

bool InputWaiting() { return Zm.InFirst < Zm.InEnd || SioRxQue(Zm.ActivePort) > 0; }

int TakeChar(uint8_t* c) {
    if (Zm.InFirst >= Zm.InEnd) {
        int n = Refill();
        if (n <= 0)
            return n < 0 ? Finish(n) : 0;
    }
    *c = Zm.In[Zm.InFirst++];
    return 1;
}

void DropInput() {
    Zm.InFirst = Zm.InEnd = 0;
    SioRxClear(Zm.ActivePort);
}

int Receive(Expect expect, plat::DWORD waitMs) {
    plat::DWORD start = plat::GetTickCount();
    bool woke = false;
    for (;;) {
        if (Zm.InFirst >= Zm.InEnd) {
            int n = Refill();
            if (n < 0)
                return Finish(n);
            if (n == 0) {
                if (Zm.CallBytes >= BYTES_PER_CALL)
                    return GOT_NOTHING;
                // A wake-up for another port's input sleeps a millisecond before it looks again.
                if (woke)
                    plat::Sleep(1);
                woke = AwaitInput(start, waitMs);
                if (!woke && Since(start) >= waitMs)
                    return GOT_NOTHING;
                continue;
            }
        }
        while (Zm.InFirst < Zm.InEnd) {
            uint8_t c = Zm.In[Zm.InFirst++];
            Zm.CallBytes++;
            Zm.CanRun = c == CAN ? Zm.CanRun + 1 : 0;
            if (Zm.CanRun >= CANCEL_RUN)
                return GOT_CANCEL;
            Got got = expect == EXPECT_HEADER ? FeedHeader(c) : FeedData(c);
            if (got != GOT_NOTHING)
                return got;
            if (Zm.CallBytes >= BYTES_PER_CALL)
                return GOT_NOTHING;
        }
    }
}

namespace {

// Receive for a step: 0 once the session has ended (a failed port, a cancel), else what came.
int ReadForStep(Expect expect) {
    int got = Receive(expect, STEP_WAIT_MS);
    if (got < 0)
        return 0;
    if (got == GOT_CANCEL)
        return Finish(ZM_CANCELLED), 0;
    return got;
}

}  // namespace

int ReadHeader() {
    int got = ReadForStep(EXPECT_HEADER);
    if (got != GOT_HEADER)
        return got;
    Trace(3, "< %s %08lx", FrameName(Zm.RxType), static_cast<unsigned long>(HeaderPosition()));
    switch (Zm.RxType) {
        case ZCAN:
        case ZABORT:
            return Finish(ZM_CANCELLED), 0;
        case ZFERR:
            return Finish(ZM_PEER_FILE_ERROR), 0;
        default:
            return got;
    }
}

int ReadData() { return ReadForStep(EXPECT_DATA); }

int Flush() {
    int n = Zm.OutLength;
    Zm.OutLength = 0;
    if (n == 0)
        return 0;
    int sent = SioPuts(Zm.ActivePort, reinterpret_cast<const char*>(Zm.Out), n);
    if (sent < 0)
        return Finish(sent);
    Zm.TxCount += sent;
    return 0;
}

int FlushInPieces(bool (*stop)(int*), int* why) {
    int n = Zm.OutLength;
    Zm.OutLength = 0;
    for (int at = 0; at < n; at += SEND_PIECE) {
        if (at > 0 && stop(why))
            return 0;
        int piece = n - at < SEND_PIECE ? n - at : SEND_PIECE;
        int sent = SioPuts(Zm.ActivePort, reinterpret_cast<const char*>(Zm.Out) + at, piece);
        if (sent < 0)
            return Finish(sent);
        Zm.TxCount += sent;
    }
    return 1;
}

void SendCancel() {
    Zm.OutLength = 0;
    for (int i = 0; i < 8; ++i)
        PutRaw(CAN);
    for (int i = 0; i < 8; ++i)
        PutRaw('\b');
    int n = Zm.OutLength;
    Zm.OutLength = 0;
    if (SioPuts(Zm.ActivePort, reinterpret_cast<const char*>(Zm.Out), n) > 0)
        Zm.TxCount += n;
}

}  // namespace zm
