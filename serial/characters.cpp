// Characters, blocks and queues: writing and reading without ever waiting for input, the
// one-character push-back, the queue counts and the clearing of the queues.
#include "port_table.h"

using namespace ovik;

namespace {

// SioPutc's full call, and the slow paths of SioPutc and SioGetc; apart, so that the usual
// cases stay a few instructions.
int PutOther(plat::HANDLE h, plat::BYTE byte) {
    plat::DWORD written = 0;
    if (!plat::WriteFile(h, &byte, 1, &written, nullptr)) return RecordWinError();
    return 0;
}

// SioGetc past the push-back and the held byte: ask for the count first, so that the read never
// waits. When the query is refused the read is tried all the same (it never waits either): a
// device that has failed (hung up, unplugged) refuses it too and is reported, never taken for a
// quiet line.
int GetOther(plat::HANDLE h) {
    plat::DWORD errors = 0;
    bool counted = plat::ClearCommError(h, &errors, &LastComStat) != 0;
    plat::BYTE byte = 0;
    plat::DWORD got = 0;
    if (!counted || LastComStat.cbInQue != 0) {
        if (!plat::ReadFile(h, &byte, 1, &got, nullptr)) return RecordWinError();
    }
    if (got == 0) return SIO_NO_DATA;
    return byte;
}

// After a full call has served: the port's view made for its handle and this thread, unless it
// serves this thread already.
void RefreshView(SioPort& p) {
    if (!plat::ServesThisThread(p.View)) plat::ViewCharacters(p.Handle, &p.View);
}

__attribute__((noinline)) int PutSlow(int port, int ch) {
    int rc = CheckOpenPort(port);
    if (rc != 0) return rc;
    plat::BYTE byte = static_cast<plat::BYTE>(ch & 0xFF);
    SioPort& p = Ports[port];
    if (!plat::PutGathered(p.Handle, byte)) {
        rc = PutOther(p.Handle, byte);
        if (rc != 0) return rc;
    }
    RefreshView(p);
    return 0;
}

__attribute__((noinline)) int GetSlow(int port) {
    int rc = CheckOpenPort(port);
    if (rc != 0) return rc;
    SioPort& p = Ports[port];
    if (p.PushBack != 0) {
        int ch = p.PushBack;
        p.PushBack = 0;
        return ch;
    }
    int ch = plat::TakeHeldByte(p.Handle);
    if (ch < 0) ch = GetOther(p.Handle);
    if (ch >= 0) RefreshView(p);
    return ch;
}

}  // namespace

int SioPutc(int port, int ch) {
    // A block's usual character joins the step's gathered write through the port's view.
    if (static_cast<unsigned>(port) < SIO_MAX_PORTS &&
        plat::PutViewed(Ports[port].View, static_cast<plat::BYTE>(ch & 0xFF)))
        return 0;
    return PutSlow(port, ch);
}

int SioPuts(int port, const char* buffer, int count) {
    int rc = CheckOpenPort(port);
    if (rc != 0) return rc;
    // Nothing to send; a negative count must never become a huge unsigned one.
    if (buffer == nullptr || count < 1) return 0;
    plat::DWORD written = 0;
    if (!plat::WriteFile(Ports[port].Handle, buffer, static_cast<plat::DWORD>(count), &written,
                         nullptr))
        return RecordWinError();
    return static_cast<int>(written);
}

int SioGetc(int port) {
    // The usual character of a block coming in, taken through the port's view; a pushed-back
    // one comes first.
    if (static_cast<unsigned>(port) < SIO_MAX_PORTS && Ports[port].PushBack == 0) {
        int held = plat::TakeViewed(Ports[port].View);
        if (held >= 0) return held;
    }
    return GetSlow(port);
}

int SioGets(int port, char* buffer, int count) {
    int rc = CheckOpenPort(port);
    if (rc != 0) return rc;
    // No room: nothing stored, and a pushed-back character stays pending.
    if (buffer == nullptr || count < 1) return 0;
    SioPort& p = Ports[port];
    if (p.PushBack != 0) {
        buffer[0] = static_cast<char>(p.PushBack);
        p.PushBack = 0;
        return 1;
    }
    plat::DWORD got = 0;
    if (!plat::ReadFile(p.Handle, buffer, static_cast<plat::DWORD>(count), &got, nullptr))
        return RecordWinError();
    return static_cast<int>(got);
}

int SioUnGetc(int port, int ch) {
    int rc = CheckOpenPort(port);
    if (rc != 0) return rc;
    Ports[port].PushBack = static_cast<uint8_t>(ch & 0xFF);
    return 0;
}

int SioTxQue(int port) {
    int rc = CheckOpenPort(port);
    if (rc != 0) return rc;
    plat::DWORD errors = 0;
    if (!plat::ClearCommError(Ports[port].Handle, &errors, &LastComStat)) return 0;
    return static_cast<int>(LastComStat.cbOutQue);
}

int SioRxQue(int port) {
    int rc = CheckOpenPort(port);
    if (rc != 0) return rc;
    plat::DWORD errors = 0;
    if (!plat::ClearCommError(Ports[port].Handle, &errors, &LastComStat)) return 0;
    return static_cast<int>(LastComStat.cbInQue);
}

int SioTxClear(int port) {
    int rc = CheckOpenPort(port);
    if (rc != 0) return rc;
    // Discards what is still waiting to go out, as the name promises.
    plat::PurgeComm(Ports[port].Handle, plat::PURGE_TXABORT | plat::PURGE_TXCLEAR);
    return 0;
}

int SioRxClear(int port) {
    int rc = CheckOpenPort(port);
    if (rc != 0) return rc;
    // Reads the queue empty one character at a time (push-back first) rather than purging. A
    // line that never falls quiet (a stream of noise) is not read for ever: at most what a
    // receive queue can hold is dropped per call.
    const int limit = 65536;
    for (int i = 0; i < limit && SioGetc(port) >= 0; ++i) {
    }
    return 0;
}
