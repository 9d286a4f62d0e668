// The client side of the telnet COM port option (RFC 2217) as a pure engine: option
// negotiation, the encoding of each port command, the check of the server's confirmations, and
// what the server tells of its port (modem lines, line errors, flow control). It makes bytes to
// send and takes bytes received; the network device (net_device.cpp) moves them and waits.
//
// Sections: negotiation; port commands and their confirmations; what the server reports.
#pragma once

#include <cstdint>
#include <vector>

#include "telnet_codec.h"

namespace plat {
namespace net {

// Command numbers of the option, client to server; the server answers with the number + 100.
enum ComPortCommand : uint8_t {
    kSignature = 0,
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    kNotifyLineState = 6,
    kNotifyModemState = 7,
    kFlowControlSuspend = 8,
    kFlowControlResume = 9,
    kSetLineStateMask = 10,
    kSetModemStateMask = 11,
    kPurgeData = 12,
};
const uint8_t kServerOffset = 100;

// Values of SET-CONTROL.
enum ControlValue : uint8_t {
    kFlowNone = 1,
    kFlowXonXoff = 2,
    kFlowHardware = 3,
    kBreakOn = 5,
    kBreakOff = 6,
    kDtrOn = 8,
    kDtrOff = 9,
    kRtsOn = 11,
    kRtsOff = 12,
    kInboundFlowNone = 14,
    kInboundFlowXonXoff = 15,
    kInboundFlowHardware = 16,
};

// Values of PURGE-DATA: the server's receive buffer (what came from its line), its transmit
// buffer, both.
const uint8_t kPurgeReceive = 1, kPurgeTransmit = 2, kPurgeBoth = 3;

// Bits of the modem state and of the line state.
const uint8_t kModemDcd = 0x80, kModemRi = 0x40, kModemDsr = 0x20, kModemCts = 0x10;
const uint8_t kLineBreak = 0x10, kLineFraming = 0x08, kLineParity = 0x04, kLineOverrun = 0x02;

enum class Negotiation { Pending, Agreed, Refused };

class Rfc2217Client {
public:
    // ---- negotiation ----
    // The opening requests: WILL COM-PORT-OPTION, BINARY both ways, SUPPRESS-GO-AHEAD both ways.
    void Start(Bytes& out);
    // Agreed once the server does COM-PORT-OPTION and BINARY both ways; Refused when it turns
    // any of them down (a telnet server without the option, or one that cannot pass every byte).
    Negotiation State() const;

    // Takes received bytes: data for the application is appended to data, answers to the
    // server's option commands to reply.
    void Receive(const uint8_t* in, size_t size, Bytes& data, Bytes& reply);

    // ---- port commands ----
    // Each appends its sub-negotiation to out and, unless said otherwise, waits for the server's
    // answer to it. Answers to SET-CONTROL are told apart by their kind (flow, break, DTR,
    // RTS, inbound flow), since a server may leave one unanswered (ser2net does for a line its
    // device cannot switch). A break answer is taken whatever its value (ser2net answers a
    // break off with "on").
    void SetBaudRate(uint32_t rate, Bytes& out);
    void SetDataSize(uint8_t bits, Bytes& out);
    void SetParity(uint8_t code, Bytes& out);  // 1 none, 2 odd, 3 even, 4 mark, 5 space
    void SetStopSize(uint8_t code, Bytes& out);  // 1 one, 2 two, 3 one and a half
    void SetControl(uint8_t value, Bytes& out, bool awaitAnswer = true);
    // Never awaited: servers such as ser2net do not answer the masks.
    void SetModemStateMask(uint8_t mask, Bytes& out);
    void SetLineStateMask(uint8_t mask, Bytes& out);
    void Purge(uint8_t which, Bytes& out);

    // True while a command sent and awaited has not been answered.
    bool AwaitingAnswers() const;
    // True once an answer differed from the request (the server did not apply it); cleared by
    // TakeRefusal.
    bool TakeRefusal();
    // Forgets the answers still awaited (after the wait for them ran out).
    void ForgetAwaited() { expected_.clear(); }

    // ---- what the server reports ----
    uint8_t ModemState() const { return modemState_; }
    // Line-error bits reported since the last call.
    uint8_t TakeLineErrors();
    // True while the server has asked us to stop sending data.
    bool Suspended() const { return suspended_; }

private:
    enum class Option { Asked, Yes, No };
    // A command sent: its answer is checked if it is awaited, and taken all the same if not,
    // so that it is never taken for the answer to a later command of its kind.
    struct Expected {
        uint8_t command;
        Bytes value;
        bool awaited;
    };
    static const size_t kMaxUnawaited = 16;  // a server may never answer them
    void Command(uint8_t command, const Bytes& value, Bytes& out, bool awaitAnswer = true);
    void OnOption(const TelnetEvent& e, Bytes& reply);
    void OnComPort(const Bytes& payload);

    TelnetDecoder decoder_;
    Option comPort_ = Option::Asked;    // our WILL COM-PORT-OPTION
    Option binaryOut_ = Option::Asked;  // our WILL BINARY
    Option binaryIn_ = Option::Asked;   // our DO BINARY
    Option sgaOut_ = Option::Asked, sgaIn_ = Option::Asked;
    std::vector<Expected> expected_;
    bool refused_ = false;
    uint8_t modemState_ = 0;
    uint8_t lineErrors_ = 0;
    bool suspended_ = false;
};

}  // namespace net
}  // namespace plat
