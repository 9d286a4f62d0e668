// Names of network serial ports: the two schemes, host forms, and what is refused.
#include <gtest/gtest.h>

#include "net_address.h"

namespace {

using plat::net::NetAddress;
using plat::net::ParseNetAddress;

TEST(NetAddress, ParsesBothSchemesAndEveryHostForm) {
    struct Row {
        const char* name;
        bool telnet;
        const char* host;
        const char* port;
    } rows[] = {
        {"rfc2217://127.0.0.1:2000", true, "127.0.0.1", "2000"},
        {"tcp://ser2net-box.lab:65535", false, "ser2net-box.lab", "65535"},
        {"tcp://[::1]:7", false, "::1", "7"},
        {"rfc2217://[fe80::1%eth0]:3001", true, "fe80::1%eth0", "3001"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        NetAddress a;
        // Stops at the first row that fails to parse, since the fields below would then mean
        // nothing.
        ASSERT_TRUE(ParseNetAddress(r.name, &a));
        EXPECT_EQ(a.telnet, r.telnet);
        EXPECT_EQ(a.host, r.host);
        EXPECT_EQ(a.port, r.port);
    }
}

TEST(NetAddress, RefusesMalformedNames) {
    // Ports 0 and 65536 sit just outside the accepted range, and 020 is refused for its leading
    // zero alone.
    const char* bad[] = {"tcp://", "tcp://host", "tcp://host:", "tcp://:2000",
                         "tcp://host:0", "tcp://host:65536", "tcp://host:020", "tcp://host:20x",
                         "tcp://host:2000/x", "rfc2217://[::1:2000", "rfc2217://[::1]2000",
                         "tcp://a b:1", "tcp://h;rm:1", "udp://host:1", "/dev/ttyS0", ""};
    for (const char* name : bad) {
        NetAddress a;
        EXPECT_FALSE(ParseNetAddress(name, &a)) << name;
    }
    EXPECT_TRUE(plat::net::IsNetAddress("tcp://host"));
    EXPECT_FALSE(plat::net::IsNetAddress("/dev/ttyS0"));
}

}  // namespace
