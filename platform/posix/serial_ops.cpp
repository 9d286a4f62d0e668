// The serial device operations on an open handle. Each checks its fault rule and arguments,
// keeps what only reads back (time-outs, queue sizes, event mask), sends the gathered writes
// before a change of the line, and leaves the rest to the device behind the handle
// (device.h), whatever its kind.
//
// Sections: settings, queues and time-outs; modem lines and break; status and errors; reading
// and writing.
#include "plat_internal.h"

namespace plat {
namespace {

using detail::Device;
using detail::Fail;
using detail::Faulted;
using detail::Lookup;
using testing::Op;

}  // namespace

// ---- settings, queues and time-outs ---------------------------------------------------------

BOOL GetCommState(HANDLE h, DCB* dcb) {
    if (Faulted(Op::GetCommState)) return FALSE;
    Device* d = Lookup(h);
    if (d == nullptr) return FALSE;
    if (dcb == nullptr) {
        Fail(EINVAL);
        return FALSE;
    }
    return d->ReadSettings(dcb);
}

BOOL SetCommState(HANDLE h, DCB* dcb) {
    if (Faulted(Op::SetCommState)) return FALSE;
    Device* d = Lookup(h);
    if (d == nullptr) return FALSE;
    if (dcb == nullptr) {
        Fail(EINVAL);
        return FALSE;
    }
    detail::FlushGathered();  // what was written goes out under the settings it was written in
    return d->KeepOwnSettings(dcb) && d->ApplySettings(*dcb);
}

BOOL SetupComm(HANDLE h, DWORD rxQueue, DWORD txQueue) {
    Device* d = Lookup(h);
    if (d == nullptr) return FALSE;
    d->rxQueueSize = rxQueue;
    d->txQueueSize = txQueue;
    d->Kept();
    return TRUE;
}

BOOL GetCommTimeouts(HANDLE h, COMMTIMEOUTS* t) {
    if (Faulted(Op::GetCommTimeouts)) return FALSE;
    Device* d = Lookup(h);
    if (d == nullptr) return FALSE;
    if (t == nullptr) {
        Fail(EINVAL);
        return FALSE;
    }
    *t = d->timeouts;
    return TRUE;
}

BOOL SetCommTimeouts(HANDLE h, COMMTIMEOUTS* t) {
    if (Faulted(Op::SetCommTimeouts)) return FALSE;
    Device* d = Lookup(h);
    if (d == nullptr) return FALSE;
    if (t == nullptr) {
        Fail(EINVAL);
        return FALSE;
    }
    // Reads never wait and writes have no time limit whatever is set; the values are kept so
    // that they read back.
    d->timeouts = *t;
    d->Kept();
    return TRUE;
}

BOOL SetCommMask(HANDLE h, DWORD mask) {
    if (Faulted(Op::SetCommMask)) return FALSE;
    Device* d = Lookup(h);
    if (d == nullptr) return FALSE;
    d->eventMask = mask;
    d->Kept();
    return TRUE;
}

BOOL PurgeComm(HANDLE h, DWORD flags) {
    Device* d = Lookup(h);
    if (d == nullptr) return FALSE;
    if (flags & (PURGE_TXABORT | PURGE_TXCLEAR)) detail::DropGathered(*d);
    d->Purge(flags);
    return TRUE;
}

// ---- modem lines and break ------------------------------------------------------------------

BOOL EscapeCommFunction(HANDLE h, DWORD func) {
    if (Faulted(Op::EscapeCommFunction)) return FALSE;
    Device* d = Lookup(h);
    if (d == nullptr) return FALSE;
    detail::FlushGathered();  // a line change or break comes after what was written before it
    return d->Escape(func);
}

BOOL SetCommBreak(HANDLE h) {
    if (Faulted(Op::SetCommBreak)) return FALSE;
    Device* d = Lookup(h);
    if (d == nullptr) return FALSE;
    detail::FlushGathered();
    return d->SetBreak(true);
}

BOOL ClearCommBreak(HANDLE h) {
    if (Faulted(Op::ClearCommBreak)) return FALSE;
    Device* d = Lookup(h);
    if (d == nullptr) return FALSE;
    return d->SetBreak(false);
}

BOOL GetCommModemStatus(HANDLE h, DWORD* status) {
    DWORD dummy;
    if (status == nullptr) status = &dummy;
    *status = 0;  // a refused query reads as all lines off
    if (Faulted(Op::GetCommModemStatus)) return FALSE;
    Device* d = Lookup(h);
    if (d == nullptr) return FALSE;
    DWORD lines = 0;
    if (!d->ModemStatus(&lines)) return FALSE;
    *status = lines;
    return TRUE;
}

// ---- status and errors ----------------------------------------------------------------------

BOOL ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat) {
    if (errors != nullptr) *errors = 0;
    if (Faulted(Op::ClearCommError)) return FALSE;
    Device* d = Lookup(h);
    if (d == nullptr) return FALSE;
    if (detail::Interrupted()) {
        Fail(EINTR);
        return FALSE;
    }
    COMSTAT cs{};
    if (!d->InputCount(&cs.cbInQue)) return FALSE;
    cs.cbOutQue = d->OutputCount() + detail::GatheredFor(*d);
    DWORD flags = d->TakeLineErrors();
    if (errors != nullptr) *errors = flags;
    if (stat != nullptr) *stat = cs;
    return TRUE;
}

// ---- reading and writing --------------------------------------------------------------------

BOOL ReadFile(HANDLE h, void* buffer, DWORD size, DWORD* read, void* overlapped) {
    (void)overlapped;
    if (read != nullptr) *read = 0;
    if (Faulted(Op::ReadFile)) return FALSE;
    Device* d = Lookup(h);
    if (d == nullptr) return FALSE;
    if (size == 0) return TRUE;
    if (buffer == nullptr) {
        Fail(EINVAL);
        return FALSE;
    }
    if (detail::Interrupted()) {
        Fail(EINTR);
        return FALSE;
    }
    DWORD got = 0;
    if (!d->Read(static_cast<uint8_t*>(buffer), size, &got)) return FALSE;
    detail::Tap(TapDirection::In, static_cast<const uint8_t*>(buffer), got);
    if (read != nullptr) *read = got;
    return TRUE;
}

BOOL WriteFile(HANDLE h, const void* buffer, DWORD size, DWORD* written, void* overlapped) {
    (void)overlapped;
    if (written != nullptr) *written = 0;
    if (Faulted(Op::WriteFile)) return FALSE;
    Device* d = Lookup(h);
    if (d == nullptr) return FALSE;
    if (size == 0) return TRUE;
    if (buffer == nullptr) {
        Fail(EINVAL);
        return FALSE;
    }
    // No write time-out: done when the device, or the gathering, has taken every byte.
    if (!detail::Send(*d, static_cast<const uint8_t*>(buffer), size)) return FALSE;
    detail::Tap(TapDirection::Out, static_cast<const uint8_t*>(buffer), size);
    if (written != nullptr) *written = size;
    return TRUE;
}

// The fast path of one character read (platform_api.h; that of one written is in gather.cpp):
// the checks of the calls it stands for that could fail or report are made first; with a fault
// armed (tests), it stands aside.
int TakeHeldByte(HANDLE h) {
    if (detail::FaultsArmed() || detail::Interrupted()) return -1;
    Device* d = Lookup(h);
    uint8_t byte;
    if (d == nullptr || !d->TakeHeld(&byte)) return -1;
    detail::CountCall(Op::ClearCommError);
    detail::CountCall(Op::ReadFile);
    detail::Tap(TapDirection::In, &byte, 1);
    return byte;
}

}  // namespace plat
