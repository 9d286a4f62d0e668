// What the exports cannot reach, tested on the driver's own sources linked into this program:
// states that name no state, a result code without a text, the CRC table, the header helpers.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>

#include <string>
#include <vector>

#include "platform_testing.h"
#include "transfer.h"

namespace {

// Empties the message ring, oldest first. A message must be shorter than the buffer, because one
// that is cut gets no terminator and push_back reads up to a zero.
std::vector<std::string> Drain() {
    std::vector<std::string> out;
    char buffer[100];
    while (xyGetMessage(buffer, sizeof buffer) == 1)
        out.push_back(buffer);
    return out;
}

// Puts port 0 on a simulated device with a virtual clock. The transfer record and the ring are
// global to the process, so each test has to clear what an earlier one left behind.
class Internal : public ::testing::Test {
protected:
    plat::testing::SimDevice dev{nullptr};
    void SetUp() override {
        plat::testing::DetachAll();
        plat::testing::UseVirtualClock(1000);
        dev = plat::testing::Attach(1);
        ASSERT_EQ(SioReset(0, 1024, 1024), 0);
        // Frees a port that may still be held, as the acquire below would otherwise fail. With
        // none held this only returns a code, which is ignored.
        xyRelease(0);
        ASSERT_EQ(xyAcquire(0), 0);
        xyDebug(0);
        Drain();
    }
    void TearDown() override {
        // The abort comes first, so that a running transfer ends and closes its file before the
        // port is released and shut down.
        xyAbort(0);
        xyRelease(0);
        SioDone(0);
        plat::testing::DetachAll();
    }
};

class BadState : public Internal, public ::testing::WithParamInterface<int> {};

// A started receive gets a state number that the driver does not handle, written straight into the
// record. The next step must end the transfer with XY_INTERNAL instead of staying in that state.
TEST_P(BadState, EndsWithInternalError) {
    int state = GetParam();
    ASSERT_EQ(xyStartRx(0, "", 'C', 1), 1);
    xy::Xy.State = state;
    EXPECT_EQ(xyDriver(0), 0);
    EXPECT_EQ(xyGetParameter(0, XY_GET_RESULT), XY_INTERNAL);
    EXPECT_EQ(xyGetParameter(0, XY_GET_STATE), 0);
    // The first message carries the bad number. The second shows State=0, because the state is
    // already reset when the error is reported.
    EXPECT_EQ(Drain(), (std::vector<std::string>{
                           "!COM1: INTERNAL ERROR: Bad state = " + std::to_string(state),
                           "!COM1: ERROR -308 (Internal error) @ State=0"}));
    // Only the three CANs go out: the start character 'C' was never sent, since the bad state was
    // met at the first step.
    EXPECT_EQ(dev.Written(), (std::vector<uint8_t>{0x18, 0x18, 0x18}));
    EXPECT_EQ(xyDriver(0), 0);
}

INSTANTIATE_TEST_SUITE_P(Values, BadState, ::testing::Values(250, 200, 314, -5, 1, 215, 299));

// FinishTransfer is called directly with no transfer running. The code selects the prefix (-50
// Port Error, -104 OVIK Error, -400 plain ERROR), and a code missing from the texts still gives a
// complete message.
TEST_F(Internal, CodesWithoutTextShowUnknownError) {
    xy::FinishTransfer(0, -50);
    xy::FinishTransfer(0, -104);
    xy::FinishTransfer(0, -400);
    EXPECT_EQ(Drain(), (std::vector<std::string>{
                           "!COM1: Port Error -50 (Unknown error) @ State=0",
                           "!COM1: OVIK Error -104 (Unknown error) @ State=0",
                           "!COM1: ERROR -400 (Unknown error) @ State=0"}));
}

// 0x31C3 is the published check value of the CRC-16 used by XMODEM, with polynomial 0x1021 and
// starting value 0. BlockCheck must agree when its last argument, which selects the one-byte sum,
// is false.
TEST_F(Internal, CrcOfTheNineDigitsIsTheCheckValue) {
    uint16_t crc = 0;
    for (char c : std::string("123456789"))
        crc = xy::CrcUpdate(crc, static_cast<uint8_t>(c));
    EXPECT_EQ(crc, 0x31C3);
    EXPECT_EQ(xy::BlockCheck(reinterpret_cast<const uint8_t*>("123456789"), 9, false), 0x31C3);
}

// A data field's check, taken two bytes a step, is the CRC of its bytes one by one (and the
// sum the low byte of their sum), for fields of every size a block has and odd ones.
TEST_F(Internal, BlockCheckIsTheCheckOfTheBytesOneByOne) {
    uint8_t field[1025];
    for (size_t i = 0; i < sizeof field; ++i)
        field[i] = static_cast<uint8_t>(i * 151 + (i >> 3));
    // Size 0 must give 0 for both checks. The odd sizes 1, 127 and 1025 leave a single byte over
    // after the two-byte steps.
    for (int size : {0, 1, 2, 127, 128, 1024, 1025}) {
        uint16_t crc = 0;
        unsigned sum = 0;
        for (int i = 0; i < size; ++i) {
            crc = xy::CrcUpdate(crc, field[i]);
            sum += field[i];
        }
        EXPECT_EQ(xy::BlockCheck(field, size, false), crc) << size;
        EXPECT_EQ(xy::BlockCheck(field, size, true), sum & 0xFF) << size;
    }
}

// What follows the last slash or backslash is kept, so a path that ends in one gives an empty
// name. BaseName is not told the size of out, which must have room for the result.
TEST_F(Internal, BaseNameDropsDrivesAndDirectories) {
    const char* rows[][2] = {{"A:\\DATA\\REPORT.TXT", "REPORT.TXT"},
                             {"/usr/data/report.txt", "report.txt"},
                             {"DATA\\REPORT.TXT", "REPORT.TXT"},
                             {"plain", "plain"},
                             {"dir/", ""}};
    for (auto& row : rows) {
        char out[64];
        xy::BaseName(out, row[0]);
        EXPECT_STREQ(out, row[1]) << row[0];
    }
}

// Leading white space and a sign are taken, and reading stops at the first character that is no
// digit, so "+7x" gives 7. Without digits the value is 0 and fits stays true. A number outside 32
// bits gives 0 with fits false: 4294967306 is 2^32 + 10 and must not come back as 10.
TEST_F(Internal, HeaderLengthReader) {
    struct Row {
        std::string text;
        int32_t value;
        bool digits;
        bool fits;
    } rows[] = {{"300 12345 0644", 300, true, true}, {" -5", -5, true, true},
                {"+7x", 7, true, true},              {"abc", 0, false, true},
                {"\t\n42", 42, true, true},          {"", 0, false, true},
                {"2147483647", INT32_MAX, true, true}, {"-2147483648", INT32_MIN, true, true},
                {"2147483648", 0, true, false},      {"4294967297", 0, true, false},
                {"4294967306", 0, true, false},      {"-2147483649", 0, true, false},
                {std::string(40, '9'), 0, true, false}};
    for (const Row& row : rows) {
        bool digits = false, fits = false;
        int32_t value = xy::ReadHeaderLength(reinterpret_cast<const uint8_t*>(row.text.data()),
                                             static_cast<int>(row.text.size()), &digits, &fits);
        EXPECT_EQ(value, row.value) << row.text;
        EXPECT_EQ(digits, row.digits) << row.text;
        EXPECT_EQ(fits, row.fits) << row.text;
    }
}

// A receive that would pass what BytesWritten holds ends with a code instead of wrapping.
TEST_F(Internal, ReceiveBeyondThe32BitCountIsRefused) {
    ASSERT_EQ(xyStartRx(0, "big.bin", 'C', 0), 1);
    // Past the start: the file is open and block 1 is awaited.
    for (int i = 0; i < 5 && xy::Xy.State != xy::ST_RX_AWAIT_ANSWER; ++i)
        xyDriver(0);
    // Makes sure that the loop stopped because the state was reached and not because its five
    // steps ran out.
    ASSERT_EQ(xy::Xy.State, xy::ST_RX_AWAIT_ANSWER);
    // Leaves room for 100 more bytes, so the 128 of the next block would pass the limit by 28.
    xy::Xy.BytesWritten = INT32_MAX - 100;
    std::vector<uint8_t> frame(3 + 128 + 2, 0x42);  // block 1: 128 bytes of 0x42, its CRC
    // The frame is the start byte of a 128-byte block, the number 1, its complement 0xFE (255 -
    // 1), the data, then the CRC with its high byte first at 131 (3 + 128). The CRC covers the
    // data only. It has to be right, or the block would be NAKed before its length mattered.
    frame[0] = 0x01;
    frame[1] = 1;
    frame[2] = 0xFE;
    uint16_t crc = 0;
    for (int i = 0; i < 128; ++i)
        crc = xy::CrcUpdate(crc, 0x42);
    frame[131] = static_cast<uint8_t>(crc >> 8);
    frame[132] = static_cast<uint8_t>(crc & 0xFF);
    dev.Queue(frame);
    for (int i = 0; i < 20 && xyDriver(0) != 0; ++i)
        plat::testing::AdvanceClock(10);
    EXPECT_EQ(xyGetParameter(0, XY_GET_RESULT), XY_DISK_WRITE);
    // The count stays where it was, so the refused block is not counted even in part.
    EXPECT_EQ(xy::Xy.BytesWritten, INT32_MAX - 100);
    EXPECT_EQ(plat::testing::OpenFileCount(), 0);
    // This fixture works in the current folder, so the test removes the file that the receive
    // created.
    std::remove("big.bin");
}

}  // namespace
