// The COM port option's client engine: negotiation, the bytes of each command, the check of
// the server's answers and what the server reports, all over byte strings.
#include <gtest/gtest.h>

#include "rfc2217_client.h"

namespace {

using namespace plat::net;

struct Exchange {
    Bytes data, reply;
};

Exchange Feed(Rfc2217Client& c, const Bytes& in) {
    Exchange e;
    c.Receive(in.data(), in.size(), e.data, e.reply);
    return e;
}

Bytes Sub(const Bytes& payload) {
    Bytes out;
    AppendSubnegotiation(out, kOptComPort, payload.data(), payload.size());
    return out;
}

// What a server that grants everything sends first (as ser2net does, before our requests).
const Bytes kGrantAll = {255, 251, 3, 255, 253, 3, 255, 251, 0, 255, 254, 1,
                         255, 253, 0, 255, 253, 44};

TEST(Rfc2217Negotiation, OpensWithTheRequestsAndAgreesWhenTheServerGrantsThem) {
    Rfc2217Client c;
    Bytes out;
    c.Start(out);
    EXPECT_EQ(out, (Bytes{255, 251, 44, 255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3}));
    EXPECT_EQ(c.State(), Negotiation::Pending);
    Exchange e = Feed(c, kGrantAll);
    EXPECT_EQ(c.State(), Negotiation::Agreed);
    EXPECT_TRUE(e.reply.empty()) << "granted requests and a DONT of an option we never had "
                                    "are not answered";
    EXPECT_TRUE(e.data.empty());
}

TEST(Rfc2217Negotiation, RefusedWhenTheServerTurnsDownTheOptionOrBinary) {
    const Bytes cases[] = {
        {255, 254, 44},                          // DONT COM-PORT-OPTION
        {255, 253, 44, 255, 254, 0},             // DONT BINARY
        {255, 253, 44, 255, 253, 0, 255, 252, 0},  // WONT BINARY
    };
    for (const Bytes& in : cases) {
        Rfc2217Client c;
        Bytes out;
        c.Start(out);
        Feed(c, in);
        EXPECT_EQ(c.State(), Negotiation::Refused);
    }
}

TEST(Rfc2217Negotiation, DeclinesUnknownOptionsOnceAndAnswersAChangeOfMind) {
    Rfc2217Client c;
    Bytes out;
    c.Start(out);
    Feed(c, kGrantAll);
    // DO ECHO, WILL TERMINAL-TYPE: declined.
    EXPECT_EQ(Feed(c, {255, 253, 1, 255, 251, 24}).reply, (Bytes{255, 252, 1, 255, 254, 24}));
    // The server switches binary off and on again: acknowledged each time, so it never loops.
    EXPECT_EQ(Feed(c, {255, 254, 0}).reply, (Bytes{255, 252, 0}));
    EXPECT_EQ(c.State(), Negotiation::Refused);
    EXPECT_EQ(Feed(c, {255, 253, 0}).reply, (Bytes{255, 251, 0}));
    EXPECT_EQ(Feed(c, {255, 253, 0}).reply, Bytes{});
    EXPECT_EQ(c.State(), Negotiation::Agreed);
}

TEST(Rfc2217Commands, EncodeEachCommandWithDoubled255) {
    struct Row {
        const char* name;
        void (*make)(Rfc2217Client&, Bytes&);
        Bytes payload;
    };
    const Row rows[] = {
        {"baud 57600", [](Rfc2217Client& c, Bytes& o) { c.SetBaudRate(57600, o); },
         {1, 0, 0, 0xE1, 0x00}},
        {"baud with 255", [](Rfc2217Client& c, Bytes& o) { c.SetBaudRate(0x1FF, o); },
         {1, 0, 0, 1, 255}},
        {"7 data bits", [](Rfc2217Client& c, Bytes& o) { c.SetDataSize(7, o); }, {2, 7}},
        {"even parity", [](Rfc2217Client& c, Bytes& o) { c.SetParity(3, o); }, {3, 3}},
        {"two stop bits", [](Rfc2217Client& c, Bytes& o) { c.SetStopSize(2, o); }, {4, 2}},
        {"DTR on", [](Rfc2217Client& c, Bytes& o) { c.SetControl(kDtrOn, o); }, {5, 8}},
        {"break on", [](Rfc2217Client& c, Bytes& o) { c.SetControl(kBreakOn, o); }, {5, 5}},
        {"modem mask", [](Rfc2217Client& c, Bytes& o) { c.SetModemStateMask(0xF0, o); },
         {11, 0xF0}},
        {"line mask", [](Rfc2217Client& c, Bytes& o) { c.SetLineStateMask(0x1E, o); },
         {10, 0x1E}},
        {"purge both", [](Rfc2217Client& c, Bytes& o) { c.Purge(kPurgeBoth, o); }, {12, 3}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Rfc2217Client c;
        Bytes out;
        r.make(c, out);
        EXPECT_EQ(out, Sub(r.payload));
        // The masks go unanswered by servers such as ser2net, so nobody waits for them.
        EXPECT_EQ(c.AwaitingAnswers(), r.payload[0] != 10 && r.payload[0] != 11);
    }
}

TEST(Rfc2217Commands, AnswersAreMatchedInOrderAndAChangedValueIsARefusal) {
    Rfc2217Client c;
    Bytes out;
    c.SetBaudRate(57600, out);
    c.SetDataSize(8, out);
    c.SetControl(kDtrOn, out);
    Feed(c, Sub({101, 0, 0, 0xE1, 0x00}));
    Feed(c, Sub({102, 8}));
    EXPECT_TRUE(c.AwaitingAnswers());
    EXPECT_FALSE(c.TakeRefusal());
    Feed(c, Sub({105, 8}));
    EXPECT_FALSE(c.AwaitingAnswers());
    EXPECT_FALSE(c.TakeRefusal());

    c.SetBaudRate(1234567, out);
    Feed(c, Sub({101, 0, 0, 0x25, 0x80}));  // the server kept 9600
    EXPECT_FALSE(c.AwaitingAnswers());
    EXPECT_TRUE(c.TakeRefusal());
    EXPECT_FALSE(c.TakeRefusal()) << "taken once";

    // A purge may be answered with any value.
    c.Purge(kPurgeBoth, out);
    Feed(c, Sub({112, 0}));
    EXPECT_FALSE(c.AwaitingAnswers());
    EXPECT_FALSE(c.TakeRefusal());

    // An answer that nobody waits for changes nothing.
    Feed(c, Sub({101, 0, 0, 0, 1}));
    EXPECT_FALSE(c.TakeRefusal());
}

TEST(Rfc2217Commands, ControlAnswersAreMatchedByKind) {
    Rfc2217Client c;
    Bytes out;
    c.SetControl(kDtrOn, out);        // left unanswered, as ser2net does on a pseudo-terminal
    c.SetControl(kFlowHardware, out);
    c.SetControl(kBreakOff, out);
    Feed(c, Sub({105, kFlowHardware}));
    Feed(c, Sub({105, kBreakOn}));  // ser2net's answer to a break off
    EXPECT_FALSE(c.TakeRefusal());
    EXPECT_TRUE(c.AwaitingAnswers()) << "the DTR request still waits";
    Feed(c, Sub({105, kDtrOff}));
    EXPECT_FALSE(c.AwaitingAnswers());
    EXPECT_TRUE(c.TakeRefusal()) << "DTR stayed off";
    // An unawaited command's answer is taken by it, not by a later command of its kind.
    c.SetControl(kRtsOff, out, false);
    EXPECT_FALSE(c.AwaitingAnswers());
    c.SetControl(kRtsOn, out);
    Feed(c, Sub({105, kRtsOff}));
    EXPECT_TRUE(c.AwaitingAnswers());
    Feed(c, Sub({105, kRtsOn}));
    EXPECT_FALSE(c.AwaitingAnswers());
    EXPECT_FALSE(c.TakeRefusal());
}

TEST(Rfc2217Reports, ModemStateLineErrorsAndFlowControlOfTheServer) {
    Rfc2217Client c;
    Exchange e = Feed(c, Sub({107, kModemCts | kModemDcd | 0x01}));
    EXPECT_EQ(c.ModemState() & 0xF0, kModemCts | kModemDcd);
    // Data around the reports comes through, byte 255 included.
    Bytes in = {'x', 255, 255};
    Bytes more = Sub({106, kLineFraming | 0x01 | 0x60});
    in.insert(in.end(), more.begin(), more.end());
    in.push_back('y');
    e = Feed(c, in);
    EXPECT_EQ(e.data, (Bytes{'x', 255, 'y'}));
    Feed(c, Sub({106, kLineOverrun}));
    EXPECT_EQ(c.TakeLineErrors(), kLineFraming | kLineOverrun);
    EXPECT_EQ(c.TakeLineErrors(), 0);
    Feed(c, Sub({108}));
    EXPECT_TRUE(c.Suspended());
    Feed(c, Sub({109}));
    EXPECT_FALSE(c.Suspended());
}

}  // namespace
