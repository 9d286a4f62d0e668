// The simulated serial device for tests: what the library writes is captured with its tick
// times, bytes for the library are queued (at once or from a tick on), a scripted peer answers
// after every write and whenever the virtual clock moves, and the settings, lines, escapes and
// purges the library applied are kept for the test to inspect.
//
// Sections: the attached devices; queue and peers (used by the platform calls); the SimDevice
// methods; Attach and DetachAll.
#include <memory>

#include "plat_internal.h"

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

}  // namespace

namespace detail {

SimState* AttachedSim(int comNumber) {
    if (comNumber < 1 || comNumber > 16) return nullptr;
    return sims.byCom[comNumber];
}

size_t SimDue(const SimState& s) {
    DWORD now = Now();
    size_t n = 0;
    while (n < s.queue.size() && IsDue(s.queue[n], now)) ++n;
    return n;
}

bool SimNextDue(const SimState& s, DWORD* tick) {
    DWORD now = Now();
    for (const testing::QueuedByte& b : s.queue) {
        if (!IsDue(b, now)) {
            *tick = b.due;
            return true;
        }
    }
    return false;
}

bool AnyOpenSimInputDue() {
    for (auto& s : sims.all)
        if (s->open && SimDue(*s) > 0) return true;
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

void RunPeer(SimState& s) {
    // One peer at a time: what a peer does to the line (queueing, taking written bytes) must
    // not start another peer run underneath it.
    if (sims.inPeer || !s.peer) return;
    testing::Peer peer = s.peer;  // the peer may replace itself
    sims.inPeer = true;
    testing::SimDevice dev(&s);
    peer(dev);
    sims.inPeer = false;
}

void RunAllPeers() {
    for (size_t i = 0; i < sims.all.size(); ++i) {
        SimState& s = *sims.all[i];
        if (s.attached || s.open) RunPeer(s);
    }
}

bool InPeer() { return sims.inPeer; }

DCB FreshDcb() {
    DCB d{};
    d.DCBlength = sizeof(DCB);
    d.BaudRate = 9600;
    d.fBinary = 1;
    d.fDtrControl = DTR_CONTROL_ENABLE;
    d.fRtsControl = RTS_CONTROL_ENABLE;
    d.fTXContinueOnXoff = 1;
    d.XonLim = 2048;
    d.XoffLim = 512;
    d.ByteSize = 8;
    d.Parity = NOPARITY;
    d.StopBits = ONESTOPBIT;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    return d;
}

void ResetSims() {
    CloseSimHandles();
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
    auto at = s_->queue.begin();
    while (at != s_->queue.end() && IsDue(*at, now)) ++at;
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
    auto at = s_->queue.begin();
    while (at != s_->queue.end() &&
           (IsDue(*at, now) || static_cast<int32_t>(tick - at->due) >= 0))
        ++at;
    std::vector<QueuedByte> add;
    for (uint8_t b : bytes) add.push_back({b, false, tick});
    s_->queue.insert(at, add.begin(), add.end());
}

size_t SimDevice::Pending() const { return detail::SimDue(*s_); }

void SimDevice::SetPeer(Peer peer) { s_->peer = std::move(peer); }

void SimDevice::SetModemLines(DWORD msBits) { s_->modemLines = msBits; }

void SimDevice::InjectErrors(DWORD ceBits) { s_->injectedErrors |= ceBits; }

DCB SimDevice::LastDcb() const { return s_->dcb; }
bool SimDevice::Dtr() const { return s_->dtr; }
bool SimDevice::Rts() const { return s_->rts; }
bool SimDevice::BreakOn() const { return s_->breakOn; }
int SimDevice::SetCommStateCalls() const { return s_->setCommStateCalls; }
std::vector<DWORD> SimDevice::Escapes() const { return s_->escapes; }
std::vector<DWORD> SimDevice::Purges() const { return s_->purges; }
DWORD SimDevice::RxQueueSize() const { return s_->rxQueueSize; }
COMMTIMEOUTS SimDevice::Timeouts() const { return s_->timeouts; }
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

void DetachAll() {
    detail::ResetSims();
    detail::ResetClock();
    detail::ResetFaults();
    SetDiskSpace(-1);
}

}  // namespace testing
}  // namespace plat
