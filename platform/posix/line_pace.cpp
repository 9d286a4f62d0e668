// The pace of a terminal's input while a block flows (see LinePace in plat_internal.h).
//
// A flow is the rest of one block, awaited in rounds whose counts shrink as the caller takes
// what came; it is judged once it has lasted kJudgeNs. The last kTailNs of a block (at least
// kLeastTail characters) are always awaited on the terminal: a timer that ran a little late,
// the pieces a cable or a UART hands over at once, and a sender that started late then cost
// nothing, and a block that stops short is seen by the terminal's own quiet time.
#include "plat_internal.h"

namespace plat {
namespace detail {
namespace {

const uint64_t kMs = 1000000ull;
const uint64_t kJudgeNs = 2 * kMs;
const uint64_t kTailNs = 2 * kMs;
const uint64_t kLeastTail = 32;  // characters: a USB adapter's piece
const uint64_t kBurstNs = 3 * kMs / 2;  // what may come at once: a cable's or a UART's piece
const uint64_t kLeastSleepNs = 1 * kMs;  // a shorter sleep saves no wake-up
const uint64_t kSameFlowNs = 20 * kMs;   // a round that follows sooner continues the flow

}  // namespace

void LinePace::SetRate(const DCB& dcb) {
    uint64_t bits = 1u + dcb.ByteSize + (dcb.Parity != NOPARITY ? 1u : 0u) +
                    (dcb.StopBits == TWOSTOPBITS ? 2u : 1u);
    uint64_t ns = dcb.BaudRate > 0 ? bits * 1000000000ull / dcb.BaudRate : 0;
    if (ns != charNs) paced = false;  // judged again at the new rate
    charNs = ns;
}

void LinePace::Begin(DWORD count, uint64_t now) {
    bool sameFlow = flowLeft > 0 && count <= flowLeft && now - flowLastNs < kSameFlowNs;
    if (!sameFlow) {
        flowStartNs = now;
        flowChars = 0;
        flowSlow = false;
    }
    flowLastNs = now;
}

uint64_t LinePace::SleepNs(DWORD count, DWORD ms, uint64_t lastReadNs, uint64_t now) {
    Begin(count, now);
    if (!paced || flowSlow || charNs == 0) return 0;
    uint64_t tail = kTailNs / charNs;
    if (tail < kLeastTail) tail = kLeastTail;
    if (count <= tail) return 0;
    uint64_t ns = (count - tail) * charNs;
    // What came since the system was last read is there already.
    uint64_t since = now - lastReadNs;
    if (since < kSameFlowNs) ns = since < ns ? ns - since : 0;
    // A line that stalls is seen no later than a quarter of the caller's time-out after.
    uint64_t most = static_cast<uint64_t>(ms) * kMs / 4;
    if (ns > most) ns = most;
    return ns >= kLeastSleepNs ? ns : 0;
}

void LinePace::Took(DWORD count, size_t chars, uint64_t sleptNs, uint64_t now) {
    flowChars += static_cast<DWORD>(chars);
    flowLeft = count;
    flowLastNs = now;
    if (sleptNs > 0) {
        if (chars >= count) {  // all of it came before its time: faster than the rate
            paced = false;
            return;
        }
        if (chars * charNs * 2 < sleptNs) flowSlow = true;
    }
    uint64_t spent = now - flowStartNs;
    if (spent >= kJudgeNs) paced = flowChars * charNs <= spent + spent / 4 + kBurstNs;
}

}  // namespace detail
}  // namespace plat
