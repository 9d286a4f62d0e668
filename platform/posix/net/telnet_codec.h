// The telnet layer of a network serial port: the command bytes, doubling of the byte 255 in
// data and sub-negotiations, and a decoder that splits a received stream into data bytes,
// option commands and sub-negotiations. Pure: no system calls, so it is tested over byte
// strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat {
namespace net {

const uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
              kSe = 240;
const uint8_t kOptBinary = 0, kOptSuppressGoAhead = 3, kOptComPort = 44;

typedef std::vector<uint8_t> Bytes;

// Appends data with every 255 doubled.
void AppendEscaped(Bytes& out, const uint8_t* data, size_t size);
// Appends IAC verb option.
void AppendCommand(Bytes& out, uint8_t verb, uint8_t option);
// Appends IAC SB option payload IAC SE, with 255 doubled inside the payload.
void AppendSubnegotiation(Bytes& out, uint8_t option, const uint8_t* payload, size_t size);

// What the decoder found besides data: an option command, or a whole sub-negotiation.
struct TelnetEvent {
    bool subnegotiation = false;
    uint8_t verb = 0;    // WILL, WONT, DO, DONT (commands only)
    uint8_t option = 0;
    Bytes payload;       // sub-negotiation only, undoubled, at most kMaxPayload bytes
};

// Splits a stream that may be cut anywhere, a command in the middle included. Other telnet
// commands (NOP, GA, ...) are dropped; a sub-negotiation longer than kMaxPayload keeps its first
// kMaxPayload bytes, so a peer cannot make it grow without bound.
class TelnetDecoder {
public:
    static constexpr size_t kMaxPayload = 64;
    void Feed(const uint8_t* in, size_t size, Bytes& data, std::vector<TelnetEvent>& events);

private:
    enum class State { Data, Iac, Verb, SbOption, SbData, SbIac };
    State state_ = State::Data;
    uint8_t verb_ = 0;
    TelnetEvent sub_;
};

}  // namespace net
}  // namespace plat
