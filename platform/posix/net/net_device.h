// A serial port on a serial device server, reached over TCP: rfc2217://HOST:PORT speaks telnet
// with the COM port option, so line settings, modem lines, break and purges reach the server's
// port; tcp://HOST:PORT is a raw byte stream, where line settings succeed here and go nowhere.
//
// The platform's device operations call these for an open network device. Each that can fail
// returns 0 or an error code (an errno, or one of net_errors.h) for the caller to record. Nothing
// here waits without a bound except a write, which, like a write to a local port held by flow
// control, waits while the server has suspended our data or the connection cannot take more.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform_api.h"

namespace plat {
namespace net {

struct NetPort;

// The time limits of an open: name lookup, connection, telnet negotiation; and of the answers
// to port commands (each about 3 s, so any one that runs out ends the open within 5 s).
const int kResolveMs = 3000, kConnectMs = 3000, kNegotiateMs = 3000, kAnswerMs = 3000;
// The wait for the answer to DTR or RTS, which a server leaves out for a line that its device
// cannot switch (a pseudo-terminal's): the switch then counts as refused.
const int kLineAnswerMs = 500;

// Opens the port of a network name (net_address.h). Null, with the code in *error, on failure.
NetPort* OpenNetPort(const char* name, int* error);
// Closes the connection and frees the record. 0 or the error of close().
int CloseNetPort(NetPort* p);

// For waits: the socket to poll for input (-1 once the connection has ended, so that a wait
// sleeps its time and the next read reports the end), and whether input is already held.
int NetPollSocket(const NetPort& p);
bool NetHoldsInput(const NetPort& p);

int NetApplyDcb(NetPort& p, const DCB& dcb);
int NetEscape(NetPort& p, DWORD func);  // EscapeCommFunction's codes
// Bytes received and not read (1 for the end of a closed connection, which the next read
// reports), and bytes written and not yet taken by the server.
int NetCountQueues(NetPort& p, DWORD* in, DWORD* out);
int NetRead(NetPort& p, uint8_t* out, size_t size, size_t* got);
int NetWrite(NetPort& p, const uint8_t* bytes, size_t size);
DWORD NetModemStatus(NetPort& p);  // MS_* bits; all off on a raw port
DWORD NetTakeErrors(NetPort& p);   // CE_* bits reported since the last call
int NetPurge(NetPort& p, bool input, bool output);

}  // namespace net
}  // namespace plat
