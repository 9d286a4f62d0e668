// The simulated serial device for tests: what the library writes is captured with its tick
// times, bytes for the library are queued (at once or from a tick on), a scripted peer answers
// after every write and whenever the virtual clock moves, and the settings, lines, escapes and
// purges the library applied are kept for the test to inspect. An open simulated device is a
// kind of device behind the device interface, like the termios device.
//
// Sections: the attached devices; queue and peers; the device behind the interface; the
// SimDevice methods; Attach and DetachAll.
#include <algorithm>
#include <memory>

#include "test_hooks.h"

namespace plat {
namespace {

struct Sims {
    std::vector<std::unique_ptr<detail::SimState>> all;  // live until DetachAll
    detail::SimState* byCom[17] = {};
    bool inPeer = false;
};
Sims sims;

bool IsDue(const testing::QueuedByte& b, DWORD now) {
    return b.immediate || detail::TickReached(now, b.due);
}

// The queue is ordered by due time, so the due bytes form its front and every search for a
// place in it is a binary one: a long queue costs no scan per character read.
using QueueIt = std::deque<testing::QueuedByte>::iterator;
using QueueConstIt = std::deque<testing::QueuedByte>::const_iterator;

QueueConstIt FirstNotDue(const detail::SimState& s, DWORD now) {
    return std::partition_point(s.queue.begin(), s.queue.end(),
                                [now](const testing::QueuedByte& b) { return IsDue(b, now); });
}

// Queued bytes due now.
size_t SimDue(const detail::SimState& s) {
    return static_cast<size_t>(FirstNotDue(s, detail::Now()) - s.queue.begin());
}

// The earliest queued byte not yet due.
bool SimNextDue(const detail::SimState& s, DWORD* tick) {
    auto at = FirstNotDue(s, detail::Now());
    if (at == s.queue.end()) return false;
    *tick = at->due;
    return true;
}

// Runs the peer of one device (after a write).
void RunPeer(detail::SimState& s) {
    // One peer at a time: what a peer does to the line (queueing, taking written bytes) must
    // not start another peer run underneath it.
    if (sims.inPeer || !s.peer) return;
    testing::Peer peer = s.peer;  // the peer may replace itself
    sims.inPeer = true;
    testing::SimDevice dev(&s);
    peer(dev);
    sims.inPeer = false;
}

}  // namespace

namespace detail {

SimState* AttachedSim(int comNumber) {
    if (comNumber < 1 || comNumber > 16) return nullptr;
    return sims.byCom[comNumber];
}

bool AnyOpenSimInputDue() {
    DWORD now = Now();
    for (auto& s : sims.all)
        if (s->open && !s->queue.empty() && IsDue(s->queue.front(), now)) return true;
    return false;
}

bool NextOpenSimDue(DWORD* tick) {
    bool found = false;
    for (auto& s : sims.all) {
        DWORD t;
        if (s->open && SimNextDue(*s, &t)) {
            if (!found || static_cast<int32_t>(t - *tick) < 0) *tick = t;
            found = true;
        }
    }
    return found;
}

void RunAllPeers() {
    for (size_t i = 0; i < sims.all.size(); ++i) {
        SimState& s = *sims.all[i];
        if (s.attached || s.open) RunPeer(s);
    }
}

bool InPeer() { return sims.inPeer; }


}  // namespace detail

namespace {

// ---- the device behind the interface ---------------------------------------------------------
// An open simulated device. The state it works on outlives it (the test inspects it after the
// close); the kept values are copied there so that the test sees them, and taken from there at
// open, so that a device opened again reads back what was set before.
class SimPort : public detail::Device {
public:
    explicit SimPort(detail::SimState& s) : s_(s) {
        s_.open = true;
        timeouts = s_.timeouts;
        rxQueueSize = s_.rxQueueSize;
        txQueueSize = s_.txQueueSize;
        eventMask = s_.eventMask;
    }

    bool Read(uint8_t* out, DWORD size, DWORD* got) override {
        size_t n = std::min<size_t>(size, SimDue(s_));
        for (size_t i = 0; i < n; ++i) out[i] = s_.queue[i].value;
        s_.queue.erase(s_.queue.begin(), s_.queue.begin() + n);
        *got = static_cast<DWORD>(n);
        return true;
    }

    bool Write(const uint8_t* bytes, DWORD size) override {
        DWORD now = detail::Now();
        s_.written.insert(s_.written.end(), bytes, bytes + size);
        s_.writeTimes.insert(s_.writeTimes.end(), size, now);
        RunPeer(s_);
        return true;
    }

    bool InputCount(DWORD* count) override {
        *count = static_cast<DWORD>(SimDue(s_));
        return true;
    }

    DWORD OutputCount() override { return s_.outputCount; }

    void Purge(DWORD flags) override {
        s_.purges.push_back(flags);
        if (flags & (PURGE_TXABORT | PURGE_TXCLEAR)) s_.outputCount = 0;
        if (flags & (PURGE_RXABORT | PURGE_RXCLEAR))
            s_.queue.erase(s_.queue.begin(), s_.queue.begin() + SimDue(s_));
    }

    bool ApplySettings(const DCB& dcb) override {
        ++s_.setCommStateCalls;
        bool refused = s_.refuseAll || std::find(s_.refusedRates.begin(), s_.refusedRates.end(),
                                                 dcb.BaudRate) != s_.refusedRates.end();
        if (!detail::ValidDcb(dcb) || refused) {
            detail::Fail(EINVAL);
            return false;
        }
        s_.dcb = dcb;
        return true;
    }

    bool ReadSettings(DCB* dcb) override {
        *dcb = s_.dcb;
        return true;
    }

    bool Escape(DWORD func) override {
        s_.escapes.push_back(func);
        switch (func) {
            case SETDTR: s_.dtr = true; return true;
            case CLRDTR: s_.dtr = false; return true;
            case SETRTS: s_.rts = true; return true;
            case CLRRTS: s_.rts = false; return true;
            case SETBREAK: s_.breakOn = true; return true;
            case CLRBREAK: s_.breakOn = false; return true;
            case RESETDEV:
            case SETXON:
            case SETXOFF: return true;
            default: detail::Fail(EINVAL); return false;
        }
    }

    bool SetBreak(bool on) override {
        s_.breakOn = on;
        return true;
    }

    bool ModemStatus(DWORD* lines) override {
        *lines = s_.modemLines & (MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON);
        return true;
    }

    DWORD TakeLineErrors() override {
        DWORD flags = s_.injectedErrors;
        s_.injectedErrors = 0;
        return flags;
    }

    bool InputWaiting() override { return SimDue(s_) > 0; }
    bool NextInputDue(DWORD* tick) override { return SimNextDue(s_, tick); }

    void Kept() override {
        s_.timeouts = timeouts;
        s_.rxQueueSize = rxQueueSize;
        s_.txQueueSize = txQueueSize;
        s_.eventMask = eventMask;
    }

    bool Close() override {
        s_.open = false;
        return true;
    }

private:
    detail::SimState& s_;
};

bool IsSimulated(detail::Device& d) { return dynamic_cast<SimPort*>(&d) != nullptr; }

}  // namespace

namespace detail {

bool OpenAttachedSim(int comNumber, Device** opened) {
    SimState* attached = AttachedSim(comNumber);
    if (attached == nullptr) return false;
    if (attached->open) {
        errno = EBUSY;
        *opened = nullptr;
    } else {
        *opened = new SimPort(*attached);
    }
    return true;
}

void ResetSims() {
    CloseDevicesWhere(IsSimulated);
    sims.all.clear();
    for (auto& p : sims.byCom) p = nullptr;
    sims.inPeer = false;
}

}  // namespace detail

namespace testing {

std::vector<uint8_t> SimDevice::Written() const { return s_->written; }

std::vector<uint8_t> SimDevice::TakeWritten() {
    std::vector<uint8_t> out;
    out.swap(s_->written);
    s_->writeTimes.clear();
    return out;
}

std::vector<DWORD> SimDevice::WriteTimes() const { return s_->writeTimes; }

void SimDevice::Queue(const std::vector<uint8_t>& bytes) {
    // After everything already due, before anything still to come.
    DWORD now = detail::Now();
    QueueIt at = std::partition_point(s_->queue.begin(), s_->queue.end(),
                                      [now](const QueuedByte& b) { return IsDue(b, now); });
    std::vector<QueuedByte> add;
    for (uint8_t b : bytes) add.push_back({b, true, 0});
    s_->queue.insert(at, add.begin(), add.end());
}

void SimDevice::Queue(const std::string& bytes) {
    Queue(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void SimDevice::QueueAt(DWORD tick, const std::vector<uint8_t>& bytes) {
    // After every byte due no later than tick, so that the line keeps its order.
    DWORD now = detail::Now();
    QueueIt at = std::partition_point(s_->queue.begin(), s_->queue.end(),
                                      [now, tick](const QueuedByte& b) {
                                          return IsDue(b, now) ||
                                                 static_cast<int32_t>(tick - b.due) >= 0;
                                      });
    std::vector<QueuedByte> add;
    for (uint8_t b : bytes) add.push_back({b, false, tick});
    s_->queue.insert(at, add.begin(), add.end());
}

size_t SimDevice::Pending() const { return SimDue(*s_); }

void SimDevice::SetPeer(Peer peer) { s_->peer = std::move(peer); }

void SimDevice::SetModemLines(DWORD msBits) { s_->modemLines = msBits; }

void SimDevice::InjectErrors(DWORD ceBits) { s_->injectedErrors |= ceBits; }

void SimDevice::SetOutputCount(DWORD bytes) { s_->outputCount = bytes; }

void SimDevice::SetDcb(const DCB& dcb) { s_->dcb = dcb; }

DCB SimDevice::LastDcb() const { return s_->dcb; }
bool SimDevice::Dtr() const { return s_->dtr; }
bool SimDevice::Rts() const { return s_->rts; }
bool SimDevice::BreakOn() const { return s_->breakOn; }
int SimDevice::SetCommStateCalls() const { return s_->setCommStateCalls; }
std::vector<DWORD> SimDevice::Escapes() const { return s_->escapes; }
std::vector<DWORD> SimDevice::Purges() const { return s_->purges; }
DWORD SimDevice::RxQueueSize() const { return s_->rxQueueSize; }
COMMTIMEOUTS SimDevice::Timeouts() const { return s_->timeouts; }
DWORD SimDevice::EventMask() const { return s_->eventMask; }
bool SimDevice::IsOpen() const { return s_->open; }

void SimDevice::RefuseBaud(DWORD rate) { s_->refusedRates.push_back(rate); }
void SimDevice::RefuseAllSettings(bool refuse) { s_->refuseAll = refuse; }

SimDevice Attach(int comNumber) {
    std::unique_ptr<detail::SimState> s(new detail::SimState());
    s->comNumber = comNumber;
    s->dcb = detail::FreshDcb();
    detail::SimState* raw = s.get();
    sims.all.push_back(std::move(s));
    if (comNumber >= 1 && comNumber <= 16) {
        if (sims.byCom[comNumber] != nullptr) sims.byCom[comNumber]->attached = false;
        sims.byCom[comNumber] = raw;
    } else {
        raw->attached = false;  // no such COM number: nothing can open it
    }
    return SimDevice(raw);
}

}  // namespace testing
}  // namespace plat
