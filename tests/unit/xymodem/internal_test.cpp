// What the exports cannot reach, tested on the driver's own sources linked into this program:
// states that name no state, a result code without a text, the CRC table, the header helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform_testing.h"
#include "transfer.h"

namespace {

std::vector<std::string> Drain() {
    std::vector<std::string> out;
    char buffer[100];
    while (xyGetMessage(buffer, sizeof buffer) == 1)
        out.push_back(buffer);
    return out;
}

class Internal : public ::testing::Test {
protected:
    plat::testing::SimDevice dev{nullptr};
    void SetUp() override {
        plat::testing::DetachAll();
        plat::testing::UseVirtualClock(1000);
        dev = plat::testing::Attach(1);
        ASSERT_EQ(SioReset(0, 1024, 1024), 0);
        xyRelease(0);
        ASSERT_EQ(xyAcquire(0), 0);
        xyDebug(0);
        Drain();
    }
    void TearDown() override {
        xyAbort(0);
        xyRelease(0);
        SioDone(0);
        plat::testing::DetachAll();
    }
};

class BadState : public Internal, public ::testing::WithParamInterface<int> {};

TEST_P(BadState, EndsWithInternalError) {
    int state = GetParam();
    ASSERT_EQ(xyStartRx(0, "", 'C', 1), 1);
    xy::Xy.State = state;
    EXPECT_EQ(xyDriver(0), 0);
    EXPECT_EQ(xyGetParameter(0, XY_GET_RESULT), XY_INTERNAL);
    EXPECT_EQ(xyGetParameter(0, XY_GET_STATE), 0);
    EXPECT_EQ(Drain(), (std::vector<std::string>{
                           "!COM1: INTERNAL ERROR: Bad state = " + std::to_string(state),
                           "!COM1: ERROR -308 (Internal error) @ State=0"}));
    EXPECT_EQ(dev.Written(), (std::vector<uint8_t>{0x18, 0x18, 0x18}));
    EXPECT_EQ(xyDriver(0), 0);
}

INSTANTIATE_TEST_SUITE_P(Values, BadState, ::testing::Values(250, 200, 314, -5, 1, 215, 299));

TEST_F(Internal, CodesWithoutTextShowUnknownError) {
    xy::FinishTransfer(0, -50);
    xy::FinishTransfer(0, -104);
    xy::FinishTransfer(0, -400);
    EXPECT_EQ(Drain(), (std::vector<std::string>{
                           "!COM1: Port Error -50 (Unknown error) @ State=0",
                           "!COM1: OVIK Error -104 (Unknown error) @ State=0",
                           "!COM1: ERROR -400 (Unknown error) @ State=0"}));
}

TEST_F(Internal, CrcOfTheNineDigitsIsTheCheckValue) {
    uint16_t crc = 0;
    for (char c : std::string("123456789"))
        crc = xy::CrcUpdate(crc, static_cast<uint8_t>(c));
    EXPECT_EQ(crc, 0x31C3);
}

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

TEST_F(Internal, HeaderLengthReader) {
    struct Row {
        std::string text;
        int32_t value;
        bool digits;
    } rows[] = {{"300 12345 0644", 300, true}, {" -5", -5, true},   {"+7x", 7, true},
                {"abc", 0, false},             {"\t\n42", 42, true}, {"", 0, false},
                {"4294967297", 1, true}};
    for (const Row& row : rows) {
        bool digits = false;
        int32_t value = xy::ReadHeaderLength(reinterpret_cast<const uint8_t*>(row.text.data()),
                                             static_cast<int>(row.text.size()), &digits);
        EXPECT_EQ(value, row.value) << row.text;
        EXPECT_EQ(digits, row.digits) << row.text;
    }
}

}  // namespace
