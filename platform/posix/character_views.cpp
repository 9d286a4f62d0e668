// The views of one-character reads and writes (platform_api.h): one per handle slot, kept for
// the process's life so that a library may hold on to it, filled for the thread that has just
// made a full call on the handle, and dropped (serving no thread) when another thread uses the
// device or the handle is closed.
//
// What a take through a view skips, and why that changes nothing: the device lookup (the view
// serves only the thread the device has as its user, and is dropped the moment that changes),
// the device's virtual take (a view reads only a read-ahead whose takes have no other effect);
// what a view still looks at: the interrupt flag, the line tap and, in test builds, the armed
// faults and the call counts.
#include "plat_internal.h"

namespace plat {
namespace {

CharacterView views[detail::kMaxDevices];

size_t SlotOf(HANDLE h) { return static_cast<size_t>(reinterpret_cast<uintptr_t>(h) - 1); }

}  // namespace

CharacterView* ViewCharacters(HANDLE h) {
    size_t slot = SlotOf(h);
    if (slot >= static_cast<size_t>(detail::kMaxDevices)) return nullptr;
    detail::Device* d = detail::openDevices[slot];
    if (d == nullptr || d->user.load(std::memory_order_relaxed) != detail::ThisThread())
        return nullptr;
    CharacterView& v = views[slot];
    // The thread last, so that a view is never seen serving with another's fields.
    __atomic_store_n(&v.thread, nullptr, __ATOMIC_RELEASE);
    v.handle = h;
    detail::ReadAhead* held = d->PlainHeld();
    v.heldBytes = held != nullptr ? held->bytes : nullptr;
    v.heldFirst = held != nullptr ? &held->first : nullptr;
    v.heldEnd = held != nullptr ? &held->end : nullptr;
    v.heldCounted = held != nullptr ? &held->readSinceLook : nullptr;
    v.gather = detail::ThreadGathering();
    v.device = d;
    v.sendError = &d->sendError;
    v.interruptFlag = detail::InterruptFlagCell();
    v.tapOn = &detail::tapOn;
    v.countCalls = detail::CallCounter(testing::Op::ClearCommError);
    v.readCalls = detail::CallCounter(testing::Op::ReadFile);
    v.writeCalls = detail::CallCounter(testing::Op::WriteFile);
    v.faultsArmed = detail::FaultsArmedFlag();
    __atomic_store_n(&v.thread, __builtin_thread_pointer(), __ATOMIC_RELEASE);
    return &v;
}

namespace detail {

void DropView(HANDLE h) {
    size_t slot = SlotOf(h);
    if (slot < static_cast<size_t>(kMaxDevices))
        __atomic_store_n(&views[slot].thread, nullptr, __ATOMIC_RELEASE);
}

}  // namespace detail
}  // namespace plat
