// Our sender's frames received by our receiver. One process holds one transfer record, so the
// two run one after the other: the sender against the scripted receiver, whose captured blocks
// a scripted sender then replays to our receiver.
#include "xy_fixture.h"

using namespace xyt;

namespace {

class LoopBack : public XyTest, public ::testing::WithParamInterface<int> {};

TEST_P(LoopBack, WhatTheSenderSendsTheReceiverWrites) {
    int batch = GetParam();
    Bytes data = Pattern(5000, 9);
    PutFile("source.bin", data);

    ScriptedReceiver rx;
    rx.batch = batch != 0;
    rx.Attach(dev);
    dev.Queue(Bytes{'C'});
    ASSERT_EQ(xyStartTx(0, "source.bin", 1, batch), 1);
    Run();
    ASSERT_EQ(Result(), 0);

    ScriptedSender tx;
    for (const SeenBlock& b : rx.blocks) {
        bool header = batch && b.number == 0 && b.data[0] != 0;
        bool closing = batch && b.number == 0 && b.data[0] == 0;
        if (closing)
            tx.items.push_back({true, 0, {}, true});  // the EOT came before it
        tx.items.push_back({false, b.number, b.data, header});
    }
    if (!batch)
        tx.items.push_back({true, 0, {}, false});
    tx.Attach(dev);
    dev.TakeWritten();
    ASSERT_EQ(xyStartRx(0, batch ? nullptr : "copy.bin", 'C', batch), 1);
    Run();
    ASSERT_EQ(Result(), 0);
    // Batch: exact length, under the name sent; XMODEM: padded to its blocks.
    std::string name = batch ? "source.bin" : "copy.bin";
    Bytes got = GetFile(name);
    EXPECT_EQ(got, batch ? data : Piece(data, 0, (data.size() + 127) / 128 * 128));
}

INSTANTIATE_TEST_SUITE_P(Modes, LoopBack, ::testing::Values(0, 1));

}  // namespace
