// A file left open by a failed or peer-cancelled transfer (which keeps it open until ascAbort)
// is closed by the next ascInit, ascStartTx or ascStartRx instead of being forgotten.
#include <cerrno>
#include <functional>

#include "asc_fixture.h"

namespace asctest {
namespace {

struct NextCall {
    const char* name;
    std::function<void(AscTest&)> call;
};
// Shown in test names and failures as its name.
void PrintTo(const NextCall& c, std::ostream* os) { *os << c.name; }

class LeftOpenFile : public AscTest, public ::testing::WithParamInterface<NextCall> {};

TEST_P(LeftOpenFile, IsClosedByTheNextSetUp) {
    // A receive that fails on its first write keeps its file open.
    ascStartRx(Path("in.txt").c_str(), SUB, 10, 1, 0);
    Step(1);
    Step(1);
    dev.Queue("data");
    pt::FailNth(pt::Op::FileWrite, 1, EIO);
    RunToEnd(1);
    ASSERT_EQ(ASC_DISK_IO, ascGetParameter(ASC_GET_RESULT));
    ASSERT_EQ(1, pt::OpenFileCount());

    GetParam().call(*this);
    EXPECT_EQ(0, pt::OpenFileCount());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, LeftOpenFile,
    ::testing::Values(NextCall{"init", [](AscTest&) { ascInit(0, 1024, 0); }},
                      NextCall{"start_tx", [](AscTest& t) {
                                   ascStartTx(t.Path("none.txt").c_str(), 0, 0, 0);
                               }},
                      NextCall{"start_rx", [](AscTest& t) {
                                   ascStartRx(t.Path("other.txt").c_str(), SUB, 1, 1, 0);
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AscTest, CancelledTransmitsLeakNoFiles) {
    Open(1000, 1, 1024);
    MakeFile("100.txt", std::string(100, 'z'));
    for (int round = 0; round < 20; round++) {
        ascStartTx(Path("100.txt").c_str(), 0, 0, 0);
        Step(1);  // open
        dev.Queue(std::vector<uint8_t>{XOFF});
        for (int i = 0; i < 4; i++) Step(1);  // read, flow check, burst (reads XOFF), pause
        dev.Queue(std::vector<uint8_t>{CAN});
        RunToEnd(1);
        ASSERT_EQ(1, pt::OpenFileCount()) << "round " << round;
    }
    // A last transfer after them all runs to the end and leaves nothing open.
    ascStartTx(Path("100.txt").c_str(), 0, 0, 0);
    std::vector<StepResult> steps = RunToEnd(1);
    EXPECT_EQ(0, ascGetParameter(ASC_GET_RESULT));
    EXPECT_EQ(0, pt::OpenFileCount());
    EXPECT_EQ(Bytes(std::string(100, 'z')), AllWritten(steps));
}

}  // namespace
}  // namespace asctest
