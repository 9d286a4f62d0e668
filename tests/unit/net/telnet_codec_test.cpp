// The telnet layer: 255 doubled both ways, commands and sub-negotiations found in a stream cut
// at every place.
#include <gtest/gtest.h>

#include "telnet_codec.h"

namespace {

using plat::net::Bytes;
using plat::net::TelnetDecoder;
using plat::net::TelnetEvent;
using namespace plat::net;

TEST(TelnetEscape, DoublesEvery255InDataAndSubnegotiations) {
    Bytes out;
    const uint8_t data[] = {1, 255, 255, 0};
    AppendEscaped(out, data, sizeof data);
    // Each 255 is doubled by itself, so a run of two becomes four.
    EXPECT_EQ(out, (Bytes{1, 255, 255, 255, 255, 0}));
    out.clear();
    const uint8_t payload[] = {1, 0, 0, 255, 0};
    AppendSubnegotiation(out, kOptComPort, payload, sizeof payload);
    // Only the 255 inside the payload is doubled. The ones that open (255 250 44) and close (255
    // 240) the frame stay single, which is how a receiver tells them from data.
    EXPECT_EQ(out, (Bytes{255, 250, 44, 1, 0, 0, 255, 255, 0, 255, 240}));
}

struct Decoded {
    Bytes data;
    std::vector<TelnetEvent> events;
};

// Feeds the stream to a single decoder, piece bytes at a time, gathering data and events across
// the calls. A command cut in two therefore decodes only if the decoder keeps its state between
// calls. piece must not be 0, or the loop would never advance.
Decoded DecodeInPieces(const Bytes& stream, size_t piece) {
    TelnetDecoder d;
    Decoded r;
    for (size_t i = 0; i < stream.size(); i += piece)
        d.Feed(stream.data() + i, std::min(piece, stream.size() - i), r.data, r.events);
    return r;
}

TEST(TelnetDecoder, SplitsDataCommandsAndSubnegotiationsWhereverTheStreamIsCut) {
    // data 'a' 255, DO BINARY, NOP, 'b', SB 44 101 255 7 SE, WILL 3, 'c'
    Bytes stream = {'a', 255, 255, 255, 253, 0, 255, 241, 'b', 255, 250, 44, 101,
                    255, 255, 7, 255, 240, 255, 251, 3, 'c'};
    // A piece of 1 cuts between all neighbouring bytes, also inside a doubled 255; the last round
    // feeds the whole stream at once.
    for (size_t piece = 1; piece <= stream.size(); ++piece) {
        SCOPED_TRACE(piece);
        Decoded r = DecodeInPieces(stream, piece);
        EXPECT_EQ(r.data, (Bytes{'a', 255, 'b', 'c'}));
        // The NOP (255 241) leaves neither data nor an event, so three events remain.
        ASSERT_EQ(r.events.size(), 3u);
        EXPECT_FALSE(r.events[0].subnegotiation);
        EXPECT_EQ(r.events[0].verb, kDo);
        EXPECT_EQ(r.events[0].option, kOptBinary);
        EXPECT_TRUE(r.events[1].subnegotiation);
        EXPECT_EQ(r.events[1].option, kOptComPort);
        EXPECT_EQ(r.events[1].payload, (Bytes{101, 255, 7}));
        EXPECT_EQ(r.events[2].verb, kWill);
        EXPECT_EQ(r.events[2].option, kOptSuppressGoAhead);
    }
}

TEST(TelnetDecoder, BoundsALongSubnegotiationAndRecoversFromABrokenOne) {
    Bytes stream = {255, 250, 44};
    // Far more than the decoder keeps: the payload is cut to kMaxPayload, yet the closing 255 240
    // is still found, so 'd' counts as data.
    stream.insert(stream.end(), 1000, 'x');
    stream.insert(stream.end(), {255, 240, 'd'});
    // A sub-negotiation broken off by IAC WILL: the command counts, the data after it too.
    stream.insert(stream.end(), {255, 250, 44, 1, 255, 251, 0, 'e'});
    Decoded r = DecodeInPieces(stream, 7);
    EXPECT_EQ(r.data, (Bytes{'d', 'e'}));
    // The broken-off sub-negotiation yields no event of its own; only the overlong one and the
    // WILL are reported.
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[0].payload.size(), TelnetDecoder::kMaxPayload);
    EXPECT_EQ(r.events[1].verb, kWill);
    EXPECT_EQ(r.events[1].option, kOptBinary);
}

}  // namespace
