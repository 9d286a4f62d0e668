// The tap on the devices' bytes (line_tap.h).
#include "line_tap.h"

#include <atomic>

#include "plat_internal.h"

namespace plat {
namespace {

std::atomic<void*> tapContext{nullptr};

}  // namespace

std::atomic<LineTap> detail::tapFunction{nullptr};

void SetLineTap(LineTap tap, void* context) {
    tapContext.store(context, std::memory_order_relaxed);
    detail::tapFunction.store(tap, std::memory_order_seq_cst);
    detail::DropAllViews();  // a character taken through one would not be tapped
}

namespace detail {

void Tapped(TapDirection direction, const uint8_t* bytes, size_t count) {
    LineTap tap = tapFunction.load(std::memory_order_acquire);
    if (tap != nullptr && count > 0)
        tap(tapContext.load(std::memory_order_relaxed), direction, bytes, count);
}

}  // namespace detail
}  // namespace plat
