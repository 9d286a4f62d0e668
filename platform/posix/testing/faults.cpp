// Injected failures of platform calls, for tests: the nth call of an operation (or every call
// from the nth on) fails with a chosen error code. Every call is counted, failing or not.
#include <vector>

#include "test_hooks.h"

namespace plat {
namespace {

const int kOps = static_cast<int>(testing::Op::FileClose) + 1;

struct Rule {
    testing::Op op;
    long long first;  // the call number (1-based, since the last reset) that fails first
    bool onward;      // and every one after it
    DWORD error;
};

struct Faults {
    long long calls[kOps] = {};
    std::vector<Rule> rules;
    bool armed = false;  // rules is not empty
};
thread_local Faults faults;  // per thread, so that threads of a test count their own calls

}  // namespace

namespace detail {

bool Faulted(testing::Op op) {
    int i = static_cast<int>(op);
    if (i < 0 || i >= kOps) return false;
    long long n = ++faults.calls[i];
    for (const Rule& r : faults.rules) {
        if (r.op == op && (n == r.first || (r.onward && n > r.first))) {
            Fail(static_cast<int>(r.error));
            return true;
        }
    }
    return false;
}

bool FaultsArmed() { return faults.armed; }

const bool* FaultsArmedFlag() { return &faults.armed; }

long long* CallCounter(testing::Op op) { return &faults.calls[static_cast<int>(op)]; }

void CountCall(testing::Op op) { ++faults.calls[static_cast<int>(op)]; }

void ResetFaults() { faults = Faults(); }

}  // namespace detail

namespace testing {

void FailNth(Op op, int nth, DWORD error) {
    if (nth < 1) return;
    faults.rules.push_back({op, faults.calls[static_cast<int>(op)] + nth, false, error});
    faults.armed = true;
}

void FailFrom(Op op, int nth, DWORD error) {
    if (nth < 1) nth = 1;
    faults.rules.push_back({op, faults.calls[static_cast<int>(op)] + nth, true, error});
    faults.armed = true;
}

void ClearFaults() {
    faults.rules.clear();
    faults.armed = false;
}

int Calls(Op op) {
    int i = static_cast<int>(op);
    if (i < 0 || i >= kOps) return 0;
    return static_cast<int>(faults.calls[i]);
}

}  // namespace testing
}  // namespace plat
