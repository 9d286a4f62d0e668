// The telnet layer of a network serial port: escaping and the stream decoder (telnet_codec.h).
#include "telnet_codec.h"

namespace plat {
namespace net {

// Doubling lets a receiver tell a data byte 255 from the start of a command: 1 255 2 goes out as 1
// 255 255 2. The data must not lie inside out, since push_back may move its storage.
void AppendEscaped(Bytes& out, const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        out.push_back(data[i]);
        if (data[i] == kIac) out.push_back(kIac);
    }
}

void AppendCommand(Bytes& out, uint8_t verb, uint8_t option) {
    out.push_back(kIac);
    out.push_back(verb);
    out.push_back(option);
}

// Only the payload is escaped, so a 255 in it cannot be read as the closing IAC: option 44 with
// payload 5 255 becomes 255 250 44 5 255 255 255 240.
void AppendSubnegotiation(Bytes& out, uint8_t option, const uint8_t* payload, size_t size) {
    out.push_back(kIac);
    out.push_back(kSb);
    out.push_back(option);
    AppendEscaped(out, payload, size);
    out.push_back(kIac);
    out.push_back(kSe);
}

// State, verb and partial payload live in members, so the next call resumes where this one
// stopped; each stream needs its own decoder. Both outputs are appended to, and the order between
// data bytes and events is not kept.
void TelnetDecoder::Feed(const uint8_t* in, size_t size, Bytes& data,
                         std::vector<TelnetEvent>& events) {
    for (size_t i = 0; i < size; ++i) {
        uint8_t b = in[i];
        switch (state_) {
            case State::Data:
                if (b == kIac)
                    state_ = State::Iac;
                else
                    data.push_back(b);
                break;
            case State::Iac:
                if (b == kIac) {
                    data.push_back(kIac);
                    state_ = State::Data;
                } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
                    verb_ = b;
                    state_ = State::Verb;
                } else if (b == kSb) {
                    state_ = State::SbOption;
                } else {
                    state_ = State::Data;  // NOP, GA, a stray SE ...: nothing for us
                }
                break;
            case State::Verb: {
                TelnetEvent e;
                e.verb = verb_;
                e.option = b;
                events.push_back(e);
                state_ = State::Data;
                break;
            }
            case State::SbOption:
                sub_ = TelnetEvent();
                sub_.subnegotiation = true;
                sub_.option = b;
                state_ = State::SbData;
                break;
            case State::SbData:
                if (b == kIac)
                    state_ = State::SbIac;
                else if (sub_.payload.size() < kMaxPayload)
                    sub_.payload.push_back(b);
                break;
            case State::SbIac:
                if (b == kIac) {
                    // A doubled 255 counts as one payload byte. Past the limit bytes are dropped
                    // but the states still advance, so the closing IAC SE is found.
                    if (sub_.payload.size() < kMaxPayload) sub_.payload.push_back(kIac);
                    state_ = State::SbData;
                } else if (b == kSe) {
                    events.push_back(sub_);
                    sub_ = TelnetEvent();
                    state_ = State::Data;
                } else {
                    // IAC and anything else inside a sub-negotiation breaks it off; the
                    // byte is read as a command, as a lenient telnet reads it.
                    sub_ = TelnetEvent();
                    state_ = State::Iac;
                    // Cancels the loop's increment so that b is read again in state Iac: 255 250
                    // 44 1 255 251 0 yields only WILL 0. At i = 0 the unsigned index wraps and the
                    // increment brings it back to 0.
                    --i;
                }
                break;
        }
    }
}

}  // namespace net
}  // namespace plat
