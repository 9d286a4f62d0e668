// Names of network serial ports in the device map: rfc2217://HOST:PORT (telnet with the COM port
// option) and tcp://HOST:PORT (a raw byte stream). HOST is a name, an IPv4 address or an IPv6
// address in brackets; PORT is a decimal number 1..65535.
#pragma once

#include <string>

namespace plat {
namespace net {

struct NetAddress {
    bool telnet = false;  // rfc2217:// (else tcp://)
    std::string host;     // without brackets
    std::string port;     // decimal, as given
};

// True if the name starts with one of the two schemes (so it is meant as a network port).
bool IsNetAddress(const char* name);
// Parses a network port's name; false if it is malformed.
bool ParseNetAddress(const char* name, NetAddress* out);

}  // namespace net
}  // namespace plat
