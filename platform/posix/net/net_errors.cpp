// Texts of the network serial ports' own error codes (net_errors.h).
#include "net_errors.h"

namespace plat {
namespace net {

// Each text is a string literal, so the pointer stays valid for the whole run and the caller must
// not free it.
const char* NetErrorText(int code) {
    switch (code) {
        case kErrBadAddress:
            return "Bad network port name (expected rfc2217://HOST:PORT or tcp://HOST:PORT)";
        case kErrHostNotFound: return "The network host name could not be resolved";
        case kErrNoNegotiation:
            return "The server did not negotiate the telnet COM port option (RFC 2217) in time";
        case kErrOptionRefused:
            return "The server refused the telnet COM port option (RFC 2217); is it a raw TCP "
                   "port?";
        case kErrSettingRefused: return "The server refused a serial line setting (RFC 2217)";
        case kErrNoAnswer:
            return "The server did not answer a serial port command (RFC 2217) in time";
        case kErrClosed: return "The server closed the network connection";
        // The 10 s here and in the next text is written out by hand, so a change to either time
        // limit needs the same change in its wording.
        case kErrStalled:
            return "The server took none of what we sent for 10 s (it stopped reading); the "
                   "connection was closed";
        case kErrHeldBack:
            return "The server held our data back (flow-control suspend) for 10 s without a "
                   "resume";
        // An errno value lacks the 0x20000000 bit and ends here, as does 0, so a caller must test
        // for null before using the text.
        default: return nullptr;
    }
}

}  // namespace net
}  // namespace plat
