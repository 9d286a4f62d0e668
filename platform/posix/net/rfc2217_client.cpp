// The client side of the telnet COM port option (rfc2217_client.h).
//
// Option negotiation follows the plain rules of RFC 854: a request that the server grants is
// not answered again, a change that it asks for is answered once, and an option we do not know
// is declined, so that no exchange can loop.
#include "rfc2217_client.h"

namespace plat {
namespace net {

namespace {

// The kind of a SET-CONTROL value: outbound flow, break, DTR, RTS, inbound flow.
int ControlKind(uint8_t v) {
    if (v >= 4 && v <= 6) return 1;
    if (v >= 7 && v <= 9) return 2;
    if (v >= 10 && v <= 12) return 3;
    if (v >= 13 && v <= 16) return 4;
    return 0;  // 0..3 and the flow modes 17..19
}

// Whether an answer belongs to a request: the same command and, for SET-CONTROL, the same kind.
bool AnswerBelongs(uint8_t command, const Bytes& request, const Bytes& answer) {
    if (command != kSetControl) return true;
    return !request.empty() && !answer.empty() && ControlKind(request[0]) == ControlKind(answer[0]);
}

// Whether an answer to a request with this value must repeat the value (a setting), or may
// carry anything (a question, a purge, a break).
bool AnswerMustMatch(uint8_t command, const Bytes& value) {
    switch (command) {
        case kSetBaudRate:
            return !(value.size() == 4 && value[0] == 0 && value[1] == 0 && value[2] == 0 &&
                     value[3] == 0);
        case kSetDataSize:
        case kSetParity:
        case kSetStopSize:
            return !value.empty() && value[0] != 0;
        case kSetControl:
            // 0, 4, 7, 10 and 13 ask for a setting
            return !value.empty() && value[0] != 0 && ControlKind(value[0]) != 1 &&
                   value[0] != 7 && value[0] != 10 && value[0] != 13;
        default:
            return false;
    }
}

}  // namespace

// ---- negotiation --------------------------------------------------------------------------------

void Rfc2217Client::Start(Bytes& out) {
    AppendCommand(out, kWill, kOptComPort);
    AppendCommand(out, kWill, kOptBinary);
    AppendCommand(out, kDo, kOptBinary);
    AppendCommand(out, kWill, kOptSuppressGoAhead);
    AppendCommand(out, kDo, kOptSuppressGoAhead);
}

Negotiation Rfc2217Client::State() const {
    if (comPort_ == Option::No || binaryOut_ == Option::No || binaryIn_ == Option::No)
        return Negotiation::Refused;
    if (comPort_ == Option::Yes && binaryOut_ == Option::Yes && binaryIn_ == Option::Yes)
        return Negotiation::Agreed;
    return Negotiation::Pending;
}

void Rfc2217Client::OnOption(const TelnetEvent& e, Bytes& reply) {
    // Our side: the options we offer; their side: the ones we ask of them.
    Option* ours = e.option == kOptComPort ? &comPort_
                   : e.option == kOptBinary ? &binaryOut_
                   : e.option == kOptSuppressGoAhead ? &sgaOut_
                                                     : nullptr;
    Option* theirs = e.option == kOptBinary ? &binaryIn_
                     : e.option == kOptSuppressGoAhead ? &sgaIn_
                                                       : nullptr;
    switch (e.verb) {
        case kDo:
            if (ours == nullptr) {
                AppendCommand(reply, kWont, e.option);
            } else {
                if (*ours == Option::No) AppendCommand(reply, kWill, e.option);
                *ours = Option::Yes;
            }
            break;
        case kDont:
            if (ours != nullptr) {
                if (*ours == Option::Yes) AppendCommand(reply, kWont, e.option);
                *ours = Option::No;
            }
            break;
        case kWill:
            if (theirs == nullptr) {
                AppendCommand(reply, kDont, e.option);
            } else {
                if (*theirs == Option::No) AppendCommand(reply, kDo, e.option);
                *theirs = Option::Yes;
            }
            break;
        case kWont:
            if (theirs != nullptr) {
                if (*theirs == Option::Yes) AppendCommand(reply, kDont, e.option);
                *theirs = Option::No;
            }
            break;
    }
}

void Rfc2217Client::Receive(const uint8_t* in, size_t size, Bytes& data, Bytes& reply) {
    std::vector<TelnetEvent> events;
    decoder_.Feed(in, size, data, events);
    for (const TelnetEvent& e : events) {
        if (!e.subnegotiation)
            OnOption(e, reply);
        else if (e.option == kOptComPort && !e.payload.empty())
            OnComPort(e.payload);
    }
}

// ---- port commands and their confirmations ------------------------------------------------------

void Rfc2217Client::Command(uint8_t command, const Bytes& value, Bytes& out, bool awaitAnswer) {
    Bytes payload;
    payload.push_back(command);
    payload.insert(payload.end(), value.begin(), value.end());
    AppendSubnegotiation(out, kOptComPort, payload.data(), payload.size());
    if (command == kSetModemStateMask || command == kSetLineStateMask) return;  // unanswered
    if (!awaitAnswer) {
        size_t unawaited = 0;
        for (const Expected& e : expected_) unawaited += e.awaited ? 0 : 1;
        if (unawaited >= kMaxUnawaited) {
            for (auto it = expected_.begin(); it != expected_.end(); ++it) {
                if (!it->awaited) {
                    expected_.erase(it);
                    break;
                }
            }
        }
    }
    expected_.push_back(Expected{command, value, awaitAnswer});
}

void Rfc2217Client::SetBaudRate(uint32_t rate, Bytes& out) {
    Bytes v = {static_cast<uint8_t>(rate >> 24), static_cast<uint8_t>(rate >> 16),
               static_cast<uint8_t>(rate >> 8), static_cast<uint8_t>(rate)};
    Command(kSetBaudRate, v, out);
}
void Rfc2217Client::SetDataSize(uint8_t bits, Bytes& out) { Command(kSetDataSize, {bits}, out); }
void Rfc2217Client::SetParity(uint8_t code, Bytes& out) { Command(kSetParity, {code}, out); }
void Rfc2217Client::SetStopSize(uint8_t code, Bytes& out) { Command(kSetStopSize, {code}, out); }
void Rfc2217Client::SetControl(uint8_t value, Bytes& out, bool awaitAnswer) {
    Command(kSetControl, {value}, out, awaitAnswer);
}
void Rfc2217Client::SetModemStateMask(uint8_t mask, Bytes& out) {
    Command(kSetModemStateMask, {mask}, out);
}
void Rfc2217Client::SetLineStateMask(uint8_t mask, Bytes& out) {
    Command(kSetLineStateMask, {mask}, out);
}
void Rfc2217Client::Purge(uint8_t which, Bytes& out) { Command(kPurgeData, {which}, out); }

bool Rfc2217Client::AwaitingAnswers() const {
    for (const Expected& e : expected_)
        if (e.awaited) return true;
    return false;
}

bool Rfc2217Client::TakeRefusal() {
    bool r = refused_;
    refused_ = false;
    return r;
}

// ---- what the server reports --------------------------------------------------------------------

void Rfc2217Client::OnComPort(const Bytes& payload) {
    uint8_t code = payload[0];
    Bytes value(payload.begin() + 1, payload.end());
    switch (code) {
        case kServerOffset + kNotifyModemState:
            if (!value.empty()) modemState_ = value[0];
            return;
        case kServerOffset + kNotifyLineState:
            if (!value.empty())
                lineErrors_ |= value[0] & (kLineBreak | kLineFraming | kLineParity | kLineOverrun);
            return;
        case kServerOffset + kFlowControlSuspend: suspended_ = true; return;
        case kServerOffset + kFlowControlResume: suspended_ = false; return;
        default: break;
    }
    if (code < kServerOffset) return;  // a client's command sent to us: not ours to answer
    uint8_t command = static_cast<uint8_t>(code - kServerOffset);
    for (auto it = expected_.begin(); it != expected_.end(); ++it) {
        if (it->command != command || !AnswerBelongs(command, it->value, value)) continue;
        if (it->awaited && AnswerMustMatch(command, it->value) && value != it->value)
            refused_ = true;
        expected_.erase(it);
        return;
    }
    // An answer nobody waits for (late, after the wait ran out): nothing to check.
}

uint8_t Rfc2217Client::TakeLineErrors() {
    uint8_t e = lineErrors_;
    lineErrors_ = 0;
    return e;
}

}  // namespace net
}  // namespace plat
