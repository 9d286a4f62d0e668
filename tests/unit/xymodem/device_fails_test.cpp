// A device that fails in the middle of a transfer (hung up, unplugged: its count and its reads
// refused, as the platform reports a hung-up terminal): the transfer ends with the port's code
// (SIO_WIN32_ERROR, the system's code kept) within its first wait for a character, never with
// success or a time-out, and a receiver keeps the blocks that had arrived.
#include <cerrno>

#include "xy_fixture.h"

using namespace xyt;
namespace pt = plat::testing;

namespace {

struct DeadRow {
    const char* name;
    bool send;
    int batch;
};
// Shown in test names and failures as its name.
void PrintTo(const DeadRow& r, std::ostream* os) { *os << r.name; }

class DeviceFails : public XyTest, public ::testing::WithParamInterface<DeadRow> {};

TEST_P(DeviceFails, EndsTheTransferWithThePortsCode) {
    const DeadRow& row = GetParam();
    Bytes data = Pattern(5000, 3);
    ScriptedSender tx;
    ScriptedReceiver rx;
    if (row.send) {
        PutFile("out.bin", data);
        rx.batch = row.batch != 0;
        rx.Attach(dev);
        dev.Queue(Bytes{'C'});  // the receiver's start character
        ASSERT_EQ(xyStartTx(0, "out.bin", 0, row.batch), 1);
    } else {
        if (row.batch) {
            tx.AddYmodemFile("in.bin", data, 128);
            tx.AddEnd();
        } else {
            tx.AddXmodem(data);
        }
        tx.Attach(dev);
        ASSERT_EQ(xyStartRx(0, row.batch ? nullptr : "in.bin", 'C', row.batch), 1);
    }
    // A few blocks cross; then the peer falls silent and the device fails.
    for (int i = 0; i < 2000 && xyGetParameter(0, XY_GET_BLOCK_NBR) < 4; ++i) {
        ASSERT_NE(Step(), 0) << "ended with " << Result();
        pt::AdvanceClock(10);
    }
    ASSERT_GE(xyGetParameter(0, XY_GET_BLOCK_NBR), 4);
    tx.stopped = true;
    if (row.send) rx.answer = [](const SeenBlock&, int) { return Bytes{}; };
    while (dev.Pending() > 0) Step();
    Step();  // one look at the silent line: the latest count read none
    pt::FailFrom(pt::Op::ClearCommError, 1, EIO);
    pt::FailFrom(pt::Op::ReadFile, 1, EIO);
    pt::FailFrom(pt::Op::WriteFile, 1, EIO);
    DWORD failedAt = Now();
    Run();
    EXPECT_EQ(Result(), SIO_WIN32_ERROR);
    EXPECT_EQ(SioWinError(nullptr, 0), EIO);
    EXPECT_LT(Now() - failedAt, 1000u) << "waited the time-out instead";
    EXPECT_EQ(pt::OpenFileCount(), 0);
    if (!row.send) {
        Bytes got = GetFile("in.bin");
        EXPECT_GE(got.size(), 3u * 128u);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, DeviceFails,
                         ::testing::Values(DeadRow{"xmodem_receive", false, 0},
                                           DeadRow{"ymodem_receive", false, 1},
                                           DeadRow{"xmodem_send", true, 0},
                                           DeadRow{"ymodem_send", true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
