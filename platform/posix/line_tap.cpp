// The tap on the devices' bytes (line_tap.h).
#include "line_tap.h"

#include <atomic>

#include "plat_internal.h"

namespace plat {
namespace {

std::atomic<void*> tapContext{nullptr};

}  // namespace

std::atomic<LineTap> detail::tapFunction{nullptr};
std::atomic<bool> detail::tapOn{false};

void SetLineTap(LineTap tap, void* context) {
    tapContext.store(context, std::memory_order_relaxed);
    detail::tapFunction.store(tap, std::memory_order_release);
    detail::tapOn.store(tap != nullptr, std::memory_order_release);
}

namespace detail {

void Tapped(TapDirection direction, const uint8_t* bytes, size_t count) {
    LineTap tap = tapFunction.load(std::memory_order_acquire);
    if (tap != nullptr && count > 0)
        tap(tapContext.load(std::memory_order_relaxed), direction, bytes, count);
}

}  // namespace detail
}  // namespace plat
