// Gathering of writes inside a driver's step. A driver writes a block one character at a time;
// each write() to a device costs several microseconds of kernel time. Between BeginGather and
// EndGather (the drivers open that scope for the calling thread around one step) the small
// writes of the thread to a device that allows it are kept in a buffer of that thread and go
// to the system in one write():
//  - when the buffer fills, before a write too large for it, and before a write to another
//    device;
//  - before the thread waits or sleeps in this layer, and before an operation of the thread
//    that changes the line or closes a device, so that a break or new settings come after the
//    bytes written before;
//  - when the scope ends.
// Outside a scope every write goes straight to the system. Nothing is shared between threads
// and nothing is held between calls of the application: no lock, no thread, nothing to do at
// exit, and a port held by flow control holds up only the thread writing to it, where a plain
// write would. A child forked inside a scope starts with nothing gathered: the bytes gathered
// before the fork are the parent's to send.
// A write refused while the buffer is handed over is reported by the device's next WriteFile
// (the bytes it held are dropped, as a refused write drops them).
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "plat_internal.h"

namespace plat {
namespace {

using detail::Device;

// The record (platform_api.h, for the views of one-character writes) is all zeros at the
// thread's start; the buffer itself is taken from the heap at the thread's first scope, so that
// the thread's own record stays small enough for the fast kind of thread-local storage (which a
// library loaded at run time must find room for).
thread_local GatherRecord gathered;
// Gives the buffer back when the thread ends. Apart from the record, so that the record has no
// destructor and each character's use of it needs no check that it was set up.
struct GatherBufferOwner {
    ~GatherBufferOwner() {
        delete[] gathered.bytes;
        gathered.bytes = nullptr;
    }
};
thread_local GatherBufferOwner gatherBufferOwner;

// Runs in the child, on the thread that forked.
void ForgetInChild() {
    gathered.count = 0;
    gathered.device = nullptr;
}

}  // namespace

namespace detail {

void FlushGathered() {
    GatherRecord& g = gathered;
    if (g.count == 0) return;
    Device* d = g.device;
    size_t n = g.count;
    g.count = 0;
    if (!d->Write(g.bytes, static_cast<DWORD>(n))) d->sendError = static_cast<int>(GetLastError());
}

void DropGathered(const Device& d) {
    if (gathered.device == &d) gathered.count = 0;
}

GatherRecord* ThreadGathering() { return &gathered; }

DWORD GatheredFor(const Device& d) {
    return gathered.device == &d ? static_cast<DWORD>(gathered.count) : 0;
}

void ForgetGathered(const Device& d) {
    if (gathered.device == &d) {
        gathered.count = 0;
        gathered.device = nullptr;
    }
}

namespace {

// Send, past its usual case; apart, so that the usual case stays a few instructions.
__attribute__((noinline)) bool SendOther(Device& d, const uint8_t* bytes, DWORD size) {
    if (d.sendError != 0) {
        Fail(d.sendError);
        d.sendError = 0;
        return false;
    }
    GatherRecord& g = gathered;
    if (g.depth == 0 || g.bytes == nullptr || !d.Gathers()) return d.Write(bytes, size);
    if (g.device != &d || g.count + size > GatherRecord::kSize) {
        FlushGathered();
        if (d.sendError != 0) return SendOther(d, bytes, size);  // d's own bytes were refused
        g.device = &d;
    }
    if (size >= GatherRecord::kSize) return d.Write(bytes, size);
    if (size == 1)
        g.bytes[g.count] = bytes[0];
    else
        std::memcpy(g.bytes + g.count, bytes, size);
    g.count += size;
    return true;
}

}  // namespace

bool GatherOne(Device& d, uint8_t byte) {
    // Once per character of a block: one more byte for the device whose bytes the open scope
    // already holds (such a device gathers, and has no refusal to report).
    return GatherByte(gathered, &d, d.sendError, byte);
}

bool Send(Device& d, const uint8_t* bytes, DWORD size) {
    if (size == 1 && GatherOne(d, bytes[0])) return true;
    return SendOther(d, bytes, size);
}

}  // namespace detail

// WriteFile's fast path (platform_api.h): with a fault armed (tests), it stands aside.
BOOL PutGathered(HANDLE h, BYTE byte) {
    if (detail::FaultsArmed()) return FALSE;
    Device* d = detail::Lookup(h);
    if (d == nullptr || !detail::GatherOne(*d, byte)) return FALSE;
    detail::CountCall(testing::Op::WriteFile);
    detail::Tap(TapDirection::Out, &byte, 1);
    return TRUE;
}

void BeginGather() {
    static const bool forkHandled = pthread_atfork(nullptr, nullptr, ForgetInChild) == 0;
    (void)forkHandled;
    GatherRecord& g = gathered;
    if (g.bytes == nullptr) {
        (void)&gatherBufferOwner;  // set up, so that it gives the buffer back
        g.bytes = new (std::nothrow) uint8_t[GatherRecord::kSize];
    }
    ++g.depth;
}

void EndGather() {
    GatherRecord& g = gathered;
    if (g.depth > 0 && --g.depth == 0) detail::FlushGathered();
}

}  // namespace plat
