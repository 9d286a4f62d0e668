// The application's interrupt (a Ctrl-C or SIGTERM that its signal handler has recorded), as
// the device operations and waits see it: once the flag it registered is set, no wait of the
// platform goes on and no read hands out more, so that a driver's step in progress ends within
// a fraction of a second instead of running its time out. Writes that need no wait still go
// (the CANs that tell the other end of a cancel).
#include "plat_internal.h"

namespace plat {
namespace {

const volatile sig_atomic_t* interruptFlag = nullptr;

}  // namespace

void SetInterruptFlag(const volatile sig_atomic_t* flag) { interruptFlag = flag; }

namespace detail {

bool Interrupted() { return interruptFlag != nullptr && *interruptFlag != 0; }

int WaitSliceMs(int ms) {
    if (interruptFlag == nullptr || (ms >= 0 && ms <= kInterruptSliceMs)) return ms;
    return kInterruptSliceMs;
}

}  // namespace detail
}  // namespace plat
