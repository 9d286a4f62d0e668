// Cases that the soak over the noisy cable found, replayed exactly on the simulated line.
//
// A byte doubled on the line inside a block: the receiver reads the block one byte early, the
// check fails and it NAKs, but the block's last byte is still on the line and is taken for the
// start byte of the next block. When that byte happens to be EOT (0x04), an XMODEM receive ended
// with success and an empty file (soak: xmodem1k-sum, seed 66463096, 3596 bytes). The same holds
// in CRC mode whenever the low CRC byte is 0x04.
#include "bresk32.h"
#include "ovik32.h"
#include "robust_peers.h"

using namespace robust;

namespace {

// Data for block 1 whose last frame byte (the check byte, or the low CRC byte) is EOT.
Bytes DataEndingInEot(bool crc) {
    for (unsigned seed = 1;; ++seed) {
        Bytes d = Pattern(128, seed);
        if (Frame(1, d, crc).back() == EOT)
            return d;
    }
}

// A sender whose first transmission of block 1 has data byte 10 doubled on the line; it sends
// the block again when NAKed, then EOT.
class DoubledByteSender {
public:
    DoubledByteSender(Bytes data, bool crc) : data_(std::move(data)), crc_(crc) {}
    void Attach(SimDevice& dev) {
        dev.SetPeer([this](SimDevice& d) { Run(d); });
    }
    bool sawCan = false;

private:
    void Run(SimDevice& dev) {
        for (uint8_t b : dev.TakeWritten()) {
            if (b == CAN) sawCan = true;
            if (sawCan || done_) continue;
            if (step_ == 0 && (b == 'C' || b == NAK)) {
                Bytes f = Frame(1, data_, crc_);
                f.insert(f.begin() + 3 + 10, f[3 + 10]);  // the line doubles one byte
                dev.Queue(f);
                step_ = 1;
            } else if (step_ == 1 && b == NAK) {
                dev.Queue(Frame(1, data_, crc_));
            } else if (step_ == 1 && b == ACK) {
                dev.Queue(Bytes{EOT});
                step_ = 2;
            } else if (step_ == 2 && b == ACK) {
                done_ = true;
            }
        }
    }
    Bytes data_;
    bool crc_;
    int step_ = 0;
    bool done_ = false;
};

class DoubledByte : public RobustTest, public ::testing::WithParamInterface<bool> {};

// The receiver drains the line before it NAKs, so the leftover is gone and the repeat arrives.
TEST_P(DoubledByte, LeftoverEotAfterANakIsNoEnd) {
    bool crc = GetParam();
    SimDevice dev = FreshLine(false);
    Bytes data = DataEndingInEot(crc);
    DoubledByteSender sender(data, crc);
    sender.Attach(dev);
    xyAbort(0);
    xyRelease(0);
    ASSERT_EQ(xyAcquire(0), 0);
    xyDebug(0);
    ASSERT_EQ(xyStartRx(0, "received.bin", crc ? 'C' : NAK, 0), 1);
    for (int call = 0; call < 500 && xyDriver(0) != 0; ++call)
        plat::testing::AdvanceClock(10);
    int result = xyGetParameter(0, XY_GET_RESULT);
    Bytes got = GetFile("received.bin");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(got, data) << "a file of " << got.size() << " bytes";
    EXPECT_FALSE(sender.sawCan);
}

INSTANTIATE_TEST_SUITE_P(Xmodem, DoubledByte, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "Crc" : "Checksum";
                         });

}  // namespace
