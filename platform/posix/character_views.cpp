// The views of one-character reads and writes (platform_api.h): records of the library, one per
// port, filled for the thread that has just made a full call on the handle and remembered by
// handle slot, so that they are dropped (serve no thread) when another thread uses the device
// or the handle is closed.
//
// What a take through a view skips, and why that changes nothing: the device lookup (the view
// serves only the thread the device has as its user, and is dropped the moment that changes),
// the device's virtual take (a view reads only a read-ahead whose takes have no other effect);
// what a view still looks at: the interrupt flag and, in test builds, the armed faults and the
// call counts. A new interrupt flag or line tap drops every view, so that the next character
// makes the calls (and, while a tap is on, no view is made).
#include "plat_internal.h"

namespace plat {
namespace {

// The view made for each handle slot, or null; the record itself is the library's.
std::atomic<CharacterView*> views[detail::kMaxDevices];
// What a view reads where the device has no plain read-ahead, or no interrupt flag is set.
const bool kNeverCounted = false;
size_t noneHeld[2] = {0, 0};
const volatile sig_atomic_t kNeverInterrupted = 0;

size_t SlotOf(HANDLE h) { return static_cast<size_t>(reinterpret_cast<uintptr_t>(h) - 1); }

void StopServing(CharacterView* v) {
    if (v != nullptr) __atomic_store_n(&v->thread, nullptr, __ATOMIC_SEQ_CST);
}

}  // namespace

void ViewCharacters(HANDLE h, CharacterView* view) {
    size_t slot = SlotOf(h);
    if (slot >= static_cast<size_t>(detail::kMaxDevices)) return;
    detail::Device* d = detail::openDevices[slot];
    if (d == nullptr || d->user.load(std::memory_order_relaxed) != detail::ThisThread()) return;
    CharacterView& v = *view;
    // The thread last, so that a view is never seen serving with another's fields.
    StopServing(&v);
    detail::ReadAhead* held = d->PlainHeld();
    v.heldBytes = held != nullptr ? held->bytes : nullptr;
    v.heldFirst = held != nullptr ? &held->first : &noneHeld[0];
    v.heldEnd = held != nullptr ? &held->end : &noneHeld[1];
    v.heldCounted = held != nullptr ? &held->readSinceLook : &kNeverCounted;
    v.gather = detail::ThreadGathering();
    v.device = d;
    v.sendError = &d->sendError;
    const volatile sig_atomic_t* flag = detail::InterruptFlag();
    v.interrupted = flag != nullptr ? flag : &kNeverInterrupted;
    v.queryCalls = detail::CallCounter(testing::Op::ClearCommError);
    v.readCalls = detail::CallCounter(testing::Op::ReadFile);
    v.writeCalls = detail::CallCounter(testing::Op::WriteFile);
    v.faultsArmed = detail::FaultsArmedFlag();
    views[slot].store(&v, std::memory_order_seq_cst);
    __atomic_store_n(&v.thread, __builtin_thread_pointer(), __ATOMIC_SEQ_CST);
    // Looked at again once the view serves: a device closed or taken by another thread, or a
    // tap set, meanwhile either shows here or drops the view after (each drops it once done).
    if (detail::openDevices[slot] != d ||
        d->user.load(std::memory_order_seq_cst) != detail::ThisThread() ||
        detail::tapFunction.load(std::memory_order_seq_cst) != nullptr)
        StopServing(&v);
}

namespace detail {

void DropView(HANDLE h) {
    size_t slot = SlotOf(h);
    if (slot < static_cast<size_t>(kMaxDevices))
        StopServing(views[slot].load(std::memory_order_seq_cst));
}

void ForgetView(HANDLE h) {
    size_t slot = SlotOf(h);
    if (slot < static_cast<size_t>(kMaxDevices))
        StopServing(views[slot].exchange(nullptr, std::memory_order_seq_cst));
}

void DropAllViews() {
    for (std::atomic<CharacterView*>& v : views) StopServing(v.load(std::memory_order_seq_cst));
}

}  // namespace detail
}  // namespace plat
