// Error codes of network serial ports that errno has no words for, and their texts. They carry
// the bit 0x20000000 that marks a code as the application's own, so they never meet an errno.
#pragma once

namespace plat {
namespace net {

const int kErrBadAddress = 0x20000001;      // a malformed rfc2217:// or tcp:// name
const int kErrHostNotFound = 0x20000002;    // the host name does not resolve
const int kErrNoNegotiation = 0x20000003;   // no answer to the telnet negotiation in time
const int kErrOptionRefused = 0x20000004;   // the server turned down the COM port option
const int kErrSettingRefused = 0x20000005;  // the server did not apply a setting
const int kErrNoAnswer = 0x20000006;        // no answer to a port command in time
const int kErrClosed = 0x20000007;          // the server closed the connection
const int kErrStalled = 0x20000008;         // the server took none of our bytes for too long
const int kErrHeldBack = 0x20000009;        // a flow-control suspend never resumed

// The text of one of the codes above, or null for any other code.
const char* NetErrorText(int code);

}  // namespace net
}  // namespace plat
