// Sending with TAMBEL32 on the simulated line: the step-by-step end of a file, paced bursts
// (also across the wrap of the tick counter), blocks, the peer's XON/XOFF and CAN, failures.
#include <cerrno>
#include <functional>

#include "asc_fixture.h"

namespace asctest {
namespace {

using TransmitTest = AscTest;

std::string Text(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += static_cast<char>('a' + i % 26);
    return s;
}

// The bursts of a run: the steps that put data on the line.
std::vector<StepResult> Bursts(const std::vector<StepResult>& steps) {
    std::vector<StepResult> out;
    for (const auto& s : steps) {
        if (s.stateBefore == 204) out.push_back(s);
    }
    return out;
}

TEST_F(TransmitTest, EmptyFileWithEndCharacterTakesThreeStepsAndOneMore) {
    MakeFile("empty.txt", "");
    ascStartTx(Path("empty.txt").c_str(), 0, SUB, 0);
    struct Expected {
        int returned, state;
        std::vector<uint8_t> written;
        std::vector<std::string> messages;
    };
    const Expected calls[] = {
        {0, 202, {}, {}},                                // open
        {0, 206, {}, {}},                                // end of file
        {0, 100, {SUB}, {"*** 0 bytes transmitted"}},    // end character, close, report
        {1, 100, {}, {}},
    };
    for (const Expected& e : calls) {
        StepResult r = Step(1);
        EXPECT_EQ(e.returned, r.returned) << "in state " << r.stateBefore;
        EXPECT_EQ(e.state, r.stateAfter);
        EXPECT_EQ(e.written, r.written);
        EXPECT_EQ(e.messages, Messages());
    }
    EXPECT_EQ(0, pt::OpenFileCount());
    EXPECT_EQ(0, ascGetParameter(ASC_GET_RESULT));
}

// Every byte value goes out unchanged, those above 0x7F included, and an end character above
// 0x7F follows the file (with XON/XOFF, where the driver reads between bursts).
class HighBytes : public TransmitTest, public ::testing::WithParamInterface<int> {};

TEST_P(HighBytes, GoOutUnchangedAndTheEndCharacterAfterThem) {
    Open(1000, GetParam(), 1024);
    std::string all;
    for (int b = 0; b < 256; b++) all.push_back(static_cast<char>(b));
    MakeFile("all.bin", all);
    ascStartTx(Path("all.bin").c_str(), 0, 0xFF, 0);
    std::vector<StepResult> steps = RunToEnd(1);
    std::vector<uint8_t> expected = Bytes(all);
    expected.push_back(0xFF);
    EXPECT_EQ(expected, AllWritten(steps));
    EXPECT_EQ((std::vector<std::string>{"*** 256 bytes transmitted"}), Messages());
}

INSTANTIATE_TEST_SUITE_P(Flow, HighBytes, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "xon_xoff" : "plain"; });

// Pacing is measured on the virtual clock, started just before the tick counter wraps in one
// of the rows so that a pause spans the wrap.
class Pacing : public TransmitTest, public ::testing::WithParamInterface<plat::DWORD> {
protected:
    void SetUp() override { Open(GetParam(), 0, 1024); }
};

TEST_P(Pacing, HundredBytesGoAsFourBurstsAt320Milliseconds) {
    MakeFile("100.txt", Text(100));
    ascStartTx(Path("100.txt").c_str(), 10, 0, 0);
    std::vector<StepResult> steps = RunToEnd(1);
    std::vector<StepResult> bursts = Bursts(steps);
    ASSERT_EQ(4u, bursts.size());
    const size_t sizes[] = {32, 32, 32, 4};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(sizes[i], bursts[i].written.size()) << "burst " << i;
        if (i > 0) {
            plat::DWORD gap = bursts[i].tick - bursts[i - 1].tick;
            EXPECT_GE(gap, 320u) << "burst " << i << " came early";
            EXPECT_LE(gap, 322u) << "burst " << i << " waited past its time";
        }
    }
    EXPECT_EQ(Bytes(Text(100)), AllWritten(steps));
    // After the short burst the very next step finds the end of the file.
    auto last = std::find_if(steps.begin(), steps.end(),
                             [&](const StepResult& s) { return s.tick == bursts[3].tick; });
    ASSERT_NE(steps.end(), last + 1);
    EXPECT_EQ(202, (last + 1)->stateBefore);
    EXPECT_EQ(206, (last + 1)->stateAfter);
}

TEST_P(Pacing, BlocksOf512And488WithNoPauseBetweenThem) {
    MakeFile("1000.txt", Text(1000));
    ascStartTx(Path("1000.txt").c_str(), 10, 0, 0);
    std::vector<StepResult> steps = RunToEnd(1);
    std::vector<StepResult> bursts = Bursts(steps);
    ASSERT_EQ(32u, bursts.size());  // 16 of the first block, 15 + 1 of the second
    for (size_t i = 0; i < 31; i++) EXPECT_EQ(32u, bursts[i].written.size()) << "burst " << i;
    EXPECT_EQ(8u, bursts[31].written.size());
    for (size_t i = 1; i < bursts.size(); i++) {
        plat::DWORD gap = bursts[i].tick - bursts[i - 1].tick;
        if (i == 16) {
            EXPECT_LT(gap, 320u) << "the second block waited for a pause";
        } else {
            EXPECT_GE(gap, 320u) << "burst " << i;
        }
    }
    EXPECT_EQ(Bytes(Text(1000)), AllWritten(steps));
    EXPECT_EQ((std::vector<std::string>{"*** 1000 bytes transmitted"}), Messages());
}

INSTANTIATE_TEST_SUITE_P(Clock, Pacing, ::testing::Values(1000u, 0xFFFFFF00u),
                         [](const auto& info) {
                             return std::string(info.param == 1000u ? "plain" : "wrapping");
                         });

class FlowControl : public TransmitTest {
protected:
    void SetUp() override { Open(1000, 1, 1024); }

    // Sends the first burst with an XOFF waiting, and steps on until the transmit is held.
    void HoldAfterFirstBurst() {
        MakeFile("200.txt", Text(200));
        ascStartTx(Path("200.txt").c_str(), 0, 0, 0);
        Step(1);  // open; clears what waits
        dev.Queue(std::vector<uint8_t>{XOFF});
        size_t sent = 0;
        for (int i = 0; i < 4; i++) sent += Step(1).written.size();
        ASSERT_EQ(32u, sent);
        ASSERT_EQ(203, ascGetParameter(ASC_GET_STATE));
    }
};

TEST_F(FlowControl, XoffHoldsBurstsUntilXon) {
    HoldAfterFirstBurst();
    dev.Queue("xyz");
    for (size_t left = 3; left > 0; left--) {
        ASSERT_EQ(left, dev.Pending());
        StepResult r = Step(1);
        EXPECT_TRUE(r.written.empty());
        EXPECT_EQ(203, r.stateAfter);
    }
    for (int i = 0; i < 50; i++) {
        StepResult r = Step(100);
        ASSERT_TRUE(r.written.empty()) << "sent while held";
        ASSERT_EQ(203, r.stateAfter);
    }
    dev.Queue(std::vector<uint8_t>{XON});
    EXPECT_EQ(204, Step(1).stateAfter);
    std::vector<StepResult> rest = RunToEnd(1);
    EXPECT_EQ(168u, AllWritten(rest).size());
    EXPECT_EQ(0, ascGetParameter(ASC_GET_RESULT));
    EXPECT_EQ((std::vector<std::string>{"*** 200 bytes transmitted"}), Messages());
}

TEST_F(FlowControl, CanWhileHeldEndsTheTransmitQuietly) {
    HoldAfterFirstBurst();
    dev.Queue(std::vector<uint8_t>{CAN});
    StepResult r = Step(1);
    EXPECT_EQ(0, r.returned);
    EXPECT_EQ(100, r.stateAfter);
    EXPECT_TRUE(r.written.empty());
    EXPECT_EQ(1, ascDriver());
    EXPECT_EQ(0, ascGetParameter(ASC_GET_RESULT));
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(1, pt::OpenFileCount()) << "the file stays open until the next start or abort";
}

// A CAN that arrives while bursts flow is dropped (read only under XON/XOFF).
class CanWhileFlowing : public TransmitTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override { Open(1000, GetParam(), 1024); }
};

TEST_P(CanWhileFlowing, IsDroppedAndTheTransmitGoesOn) {
    MakeFile("100.txt", Text(100));
    ascStartTx(Path("100.txt").c_str(), 0, SUB, 0);
    Step(1);
    dev.Queue(std::vector<uint8_t>{CAN});
    std::vector<StepResult> steps = RunToEnd(1);
    std::vector<uint8_t> expected = Bytes(Text(100));
    expected.push_back(SUB);
    EXPECT_EQ(expected, AllWritten(steps));
    EXPECT_EQ(0, ascGetParameter(ASC_GET_RESULT));
    EXPECT_EQ((std::vector<std::string>{"*** 100 bytes transmitted"}), Messages());
    EXPECT_EQ(GetParam() ? 0u : 1u, dev.Pending());
}

INSTANTIATE_TEST_SUITE_P(Flow, CanWhileFlowing, ::testing::Values(0, 1),
                         [](const auto& info) {
                             return std::string(info.param ? "xon_xoff" : "no_flow_control");
                         });

// Each failure ends the transmit with its code and message, six CANs and the input cleared.
struct TxFailure {
    const char* name;
    int xonXoff;
    std::function<void(AscTest&, pt::SimDevice&)> arrange;  // after ascStartTx
    int code;
    int state;
    const char* message;
    size_t dataSent;
};
// Shown in test names and failures as its name.
void PrintTo(const TxFailure& c, std::ostream* os) { *os << c.name; }

class TransmitFailure : public TransmitTest, public ::testing::WithParamInterface<TxFailure> {
protected:
    void SetUp() override { Open(1000, GetParam().xonXoff, 1024); }
};

TEST_P(TransmitFailure, EndsWithItsCodeAndMessage) {
    const TxFailure& c = GetParam();
    MakeFile("100.txt", Text(100));
    ascStartTx(Path("100.txt").c_str(), 0, SUB, 0);
    c.arrange(*this, dev);
    std::vector<StepResult> steps = RunToEnd(1);
    std::vector<uint8_t> expected = Bytes(Text(100).substr(0, c.dataSent));
    expected.insert(expected.end(), 6, CAN);
    EXPECT_EQ(expected, AllWritten(steps));
    EXPECT_EQ(c.code, ascGetParameter(ASC_GET_RESULT));
    EXPECT_EQ(c.state, ascGetParameter(ASC_GET_ERROR_STATE));
    EXPECT_EQ(100, ascGetParameter(ASC_GET_STATE));
    EXPECT_EQ((std::vector<std::string>{c.message}), Messages());
    EXPECT_EQ(0u, dev.Pending());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TransmitFailure,
    ::testing::Values(
        TxFailure{"missing_file", 0,
                  [](AscTest&, pt::SimDevice&) { ascStartTx("/nonexistent/x.txt", 0, SUB, 0); },
                  ASC_CANNOT_OPEN, 200, "ascDriver: Cannot open file", 0},
        TxFailure{"read_fails", 0,
                  [](AscTest&, pt::SimDevice&) { pt::FailNth(pt::Op::FileRead, 1, EIO); },
                  ASC_DISK_IO, 202, "ascDriver: Disk I/O error", 0},
        TxFailure{"putc_fails", 0,
                  [](AscTest&, pt::SimDevice&) { pt::FailNth(pt::Op::WriteFile, 5, EIO); },
                  SIO_WIN32_ERROR, 204, "ascDriver: Error=-103 (State=204)", 4},
        TxFailure{"getc_fails", 1,
                  [](AscTest& t, pt::SimDevice& d) {
                      t.Step(1);  // open
                      d.Queue("q");
                      pt::FailNth(pt::Op::ReadFile, 1, EIO);
                  },
                  SIO_WIN32_ERROR, 204, "ascDriver: Error=-103 (State=204)", 32}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace asctest
