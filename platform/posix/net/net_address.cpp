// Names of network serial ports (net_address.h).
#include "net_address.h"

#include <cctype>
#include <cstring>

namespace plat {
namespace net {

namespace {
// Matched with case, at the very start of the name; the length of the one matched is also what
// ParseNetAddress skips to reach the host.
const char kTelnetScheme[] = "rfc2217://";
const char kRawScheme[] = "tcp://";

bool StartsWith(const char* s, const char* prefix) {
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

bool ValidPort(const std::string& p) {
    if (p.empty() || p.size() > 5 || p[0] == '0') return false;
    for (char c : p)
        if (!isdigit(static_cast<unsigned char>(c))) return false;
    // At most five digits get here, so stoi can neither throw nor overflow; 65536 to 99999 fail
    // only now, and 0 fell with the leading zeros.
    return std::stoi(p) <= 65535;
}

bool ValidHost(const std::string& h, bool bracketed) {
    if (h.empty() || h.size() > 253) return false;
    for (char c : h) {
        unsigned char u = static_cast<unsigned char>(c);
        // A colon or a percent sign passes only from brackets, for IPv6 and its zone.
        bool ok = isalnum(u) || c == '-' || c == '.' || (bracketed && (c == ':' || c == '%')) ||
                  (!bracketed && c == '_');
        if (!ok) return false;
    }
    return true;
}
}  // namespace

bool IsNetAddress(const char* name) {
    return name != nullptr && (StartsWith(name, kTelnetScheme) || StartsWith(name, kRawScheme));
}

bool ParseNetAddress(const char* name, NetAddress* out) {
    if (!IsNetAddress(name)) return false;
    NetAddress a;
    a.telnet = StartsWith(name, kTelnetScheme);
    std::string rest = name + strlen(a.telnet ? kTelnetScheme : kRawScheme);
    bool bracketed = !rest.empty() && rest[0] == '[';
    size_t colon;
    if (bracketed) {
        size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return false;
        // For "[::1]:23" close is 4, so the host is "::1", colon 5 and the port "23".
        a.host = rest.substr(1, close - 1);
        colon = close + 1;
    } else {
        // The first colon splits, so a bare "::1:23" gives an empty host and is refused.
        colon = rest.find(':');
        if (colon == std::string::npos) return false;
        a.host = rest.substr(0, colon);
    }
    a.port = rest.substr(colon + 1);
    if (!ValidHost(a.host, bracketed) || !ValidPort(a.port)) return false;
    *out = a;
    return true;
}

}  // namespace net
}  // namespace plat
