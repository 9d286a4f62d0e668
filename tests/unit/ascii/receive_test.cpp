// Receiving with TAMBEL32 on the simulated line: the four ways a receive ends, taking 512
// characters a step, XOFF and XON by the fill of the receive queue, and failures (write
// failures that are not ignored included).
#include <cerrno>
#include <functional>

#include "asc_fixture.h"

namespace asctest {
namespace {

using ReceiveTest = AscTest;

// Runs states 300 and 301, so that the file exists and the driver waits for the first character.
void CreateFile(AscTest& t, const std::string& name, int endChar, int firstWait, int quietWait,
                int echo = 0) {
    ascStartRx(t.Path(name).c_str(), endChar, firstWait, quietWait, echo);
    t.Step(1);
    t.Step(1);
    ASSERT_EQ(302, ascGetParameter(ASC_GET_STATE));
}

const StepResult* Find(const std::vector<StepResult>& steps, int before, int after = -1) {
    const StepResult* found = nullptr;
    for (const auto& s : steps) {
        if (s.stateBefore == before && (after == -1 || s.stateAfter == after)) found = &s;
    }
    return found;  // the latest such step
}

enum class EndRule { FirstTimeout, Quiet, AtOnce };

// Every byte value from 0x00 to 0xFF in order, without CAN and without the one given.
std::string AllBytesBut(int left) {
    std::string s;
    for (int b = 0; b < 256; b++)
        if (b != CAN && b != left) s.push_back(static_cast<char>(b));
    return s;
}

struct Ending {
    const char* name;
    int xonXoff;
    int endChar;
    std::string input;  // queued once the file exists
    EndRule rule;
    std::string file;
    std::vector<std::string> messages;
};
// Shown in test names and failures as its name.
void PrintTo(const Ending& c, std::ostream* os) { *os << c.name; }

class ReceiveEnding : public ReceiveTest, public ::testing::WithParamInterface<Ending> {
protected:
    // Started just before the tick counter wraps, so the time-outs span the wrap.
    void SetUp() override { Open(0xFFFFFC00u, GetParam().xonXoff, 1024); }
};

TEST_P(ReceiveEnding, EndsByItsRuleWithResultZero) {
    const Ending& c = GetParam();
    ascStartRx(Path("in.txt").c_str(), c.endChar, 2, 2, 0);
    std::vector<StepResult> steps;
    steps.push_back(Step(1));
    steps.push_back(Step(1));
    dev.Queue(c.input);
    for (const auto& s : RunToEnd(1)) steps.push_back(s);

    EXPECT_EQ(0, ascGetParameter(ASC_GET_RESULT));
    EXPECT_EQ(c.messages, Messages());
    EXPECT_EQ(c.file, FileText("in.txt"));
    EXPECT_EQ(0, pt::OpenFileCount());
    EXPECT_TRUE(AllWritten(steps).empty()) << "a receive sent something";

    const StepResult* created = Find(steps, 301);
    ASSERT_NE(nullptr, created);
    switch (c.rule) {
        case EndRule::FirstTimeout: {
            const StepResult* end = Find(steps, 302, 305);
            ASSERT_NE(nullptr, end);
            EXPECT_EQ(2001u, end->tick - created->tick);
            break;
        }
        case EndRule::Quiet: {
            const StepResult* write = Find(steps, 304);
            const StepResult* end = Find(steps, 303, 305);
            ASSERT_NE(nullptr, write);
            ASSERT_NE(nullptr, end);
            EXPECT_EQ(2001u, end->tick - write->tick);
            break;
        }
        case EndRule::AtOnce: {
            // One step takes the characters and stops; the next writes them and reports.
            const StepResult* take = Find(steps, 303);
            ASSERT_NE(nullptr, take);
            EXPECT_EQ(305, take->stateAfter);
            EXPECT_EQ(nullptr, Find(steps, 304)) << "no separate write step";
            EXPECT_LT(steps.back().tick - take->tick, 10u);
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ReceiveEnding,
    ::testing::Values(
        Ending{"first_timeout", 0, SUB, "", EndRule::FirstTimeout, "",
               {"*** 0 bytes received"}},
        Ending{"quiet_time", 0, SUB, "hello", EndRule::Quiet, "hello",
               {"*** 5 bytes received"}},
        // XON and XOFF are ordinary data in a receive.
        Ending{"end_character", 1, SUB, "a\x11" "b\x13" "c\x1a" "zz", EndRule::AtOnce,
               "a\x11" "b\x13" "c", {"*** 5 bytes received"}},
        Ending{"end_character_zero", 0, 0, std::string("abc\0def", 7), EndRule::AtOnce, "abc",
               {"*** 3 bytes received"}},
        Ending{"cancel", 0, SUB, "ab\x18" "cd", EndRule::AtOnce, "ab",
               {"Cancelled by sender", "*** 2 bytes received"}},
        // Bytes above 0x7F are data like any other, and an end character above 0x7F ends the
        // receive (one held as a signed byte would never match a byte read).
        Ending{"end_character_ff", 0, 0xFF, AllBytesBut(0xFF) + "\xff" "zz", EndRule::AtOnce,
               AllBytesBut(0xFF), {"*** 254 bytes received"}},
        Ending{"end_character_80", 1, 0x80, AllBytesBut(0x80) + "\x80" "zz", EndRule::AtOnce,
               AllBytesBut(0x80), {"*** 254 bytes received"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The two waits on the virtual clock, each with the other set far apart from it: the receive
// ends at the first step that finds the port empty more than the wait after its mark (the
// file's creation for the first wait, the last buffer write for the quiet wait), and not a
// millisecond before.
struct WaitCase {
    const char* name;
    int firstWait, quietWait;
    bool dataFirst;  // text arrives, so the quiet wait is the one that runs out
};
// Shown in test names and failures as its name.
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class ReceiveWaits : public ReceiveTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(ReceiveWaits, EndExactlyWhenTheirTimeIsPast) {
    const WaitCase& c = GetParam();
    ascStartRx(Path("in.txt").c_str(), SUB, c.firstWait, c.quietWait, 0);
    std::vector<StepResult> steps;
    steps.push_back(Step(1));
    steps.push_back(Step(1));  // 301: the file is created
    if (c.dataFirst) dev.Queue("text");
    for (const auto& s : RunToEnd(1, 200000)) steps.push_back(s);
    const StepResult* mark = Find(steps, c.dataFirst ? 304 : 301);
    const StepResult* end = Find(steps, c.dataFirst ? 303 : 302, 305);
    ASSERT_NE(nullptr, mark);
    ASSERT_NE(nullptr, end);
    int wait = c.dataFirst ? c.quietWait : c.firstWait;
    EXPECT_EQ(static_cast<plat::DWORD>(wait) * 1000u + 1u, end->tick - mark->tick);
    EXPECT_EQ(0, ascGetParameter(ASC_GET_RESULT));
    EXPECT_EQ(c.dataFirst ? "text" : "", FileText("in.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Times, ReceiveWaits,
    ::testing::Values(WaitCase{"quiet_1s_first_30s", 30, 1, true},
                      WaitCase{"quiet_10s_first_1s", 1, 10, true},
                      WaitCase{"first_1s_quiet_30s", 1, 30, false},
                      WaitCase{"first_10s_quiet_1s", 10, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A device that fails (hung up, unplugged: its queries and reads refused) ends the receive with
// the port's code at the step that meets it, in the first wait as well as while text comes, and
// what had arrived before is in the file.
struct DeadCase {
    const char* name;
    std::string before;  // arrives (and is taken) before the device fails
    int state;           // where the failure is met
};
// Shown in test names and failures as its name.
void PrintTo(const DeadCase& c, std::ostream* os) { *os << c.name; }

class ReceiveDeviceFails : public ReceiveTest, public ::testing::WithParamInterface<DeadCase> {};

TEST_P(ReceiveDeviceFails, EndsWithThePortsCodeAtOnce) {
    const DeadCase& c = GetParam();
    CreateFile(*this, "in.txt", SUB, 60, 60);
    dev.Queue(c.before);
    if (!c.before.empty()) {
        Step(1);  // 302 sees it
        Step(1);  // 303 takes it into the buffer
    }
    pt::FailFrom(pt::Op::ClearCommError, 1, EIO);
    pt::FailFrom(pt::Op::ReadFile, 1, EIO);
    plat::DWORD failedAt = pt::VirtualNow();
    std::vector<StepResult> steps = RunToEnd(1);
    EXPECT_EQ(c.state, steps.back().stateBefore);
    EXPECT_LE(steps.back().tick - failedAt, 1u) << "waited instead of ending";
    EXPECT_EQ(SIO_WIN32_ERROR, ascGetParameter(ASC_GET_RESULT));
    EXPECT_EQ(c.state, ascGetParameter(ASC_GET_ERROR_STATE));
    EXPECT_EQ(EIO, SioWinError(nullptr, 0));  // the system's code of the failure
    std::string message = "ascDriver: Error=-103 (State=" + std::to_string(c.state) + ")";
    EXPECT_EQ((std::vector<std::string>{message}), Messages());
    ascInit(0, 1024, 0);  // closes the file the failure left open
    EXPECT_EQ(c.before, FileText("in.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Where, ReceiveDeviceFails,
    ::testing::Values(DeadCase{"in_the_first_wait", "", 302},
                      DeadCase{"while_text_comes", "some text", 303}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReceiveTest, ClosedPortCountsAsNothingWaiting) {
    ascStartRx(Path("in.txt").c_str(), SUB, 1, 1, 0);
    SioDone(0);
    std::vector<StepResult> steps = RunToEnd(10);
    EXPECT_EQ(0, ascGetParameter(ASC_GET_RESULT));
    EXPECT_EQ((std::vector<std::string>{"*** 0 bytes received"}), Messages());
    EXPECT_TRUE(std::filesystem::exists(Path("in.txt")));
}

TEST_F(ReceiveTest, SixHundredWaitingAreTakenAs512And88) {
    CreateFile(*this, "in.txt", SUB, 10, 1);
    dev.Queue(std::string(600, 'q'));
    struct Expected {
        int before, after;
        size_t fileSize;
    };
    const Expected steps[] = {
        {302, 303, 0}, {303, 304, 0}, {304, 303, 512}, {303, 304, 512}, {304, 303, 600},
    };
    for (const Expected& e : steps) {
        StepResult r = Step(1);
        EXPECT_EQ(e.before, r.stateBefore);
        EXPECT_EQ(e.after, r.stateAfter);
        EXPECT_EQ(e.fileSize, std::filesystem::file_size(Path("in.txt")));
    }
    RunToEnd(10);
    EXPECT_EQ(std::string(600, 'q'), FileText("in.txt"));
    EXPECT_EQ((std::vector<std::string>{"*** 600 bytes received"}), Messages());
}

TEST_F(ReceiveTest, EchoLinesComeWithTheLastAfterTheSummary) {
    CreateFile(*this, "in.txt", SUB, 10, 1, 1);
    dev.Queue("Hello\r\nWorld\x1a");
    RunToEnd(1);
    EXPECT_EQ((std::vector<std::string>{"Hello", "*** 12 bytes received", "World"}), Messages());
}

// With RxQueSize 1024 the marks are 960 and 64. Steps of state 303 are counted from 1; 0 is
// never.
struct FlowCase {
    size_t waiting;
    int xoffStep;
    int xonStep;
};
// Shown in test names and failures as its name.
void PrintTo(const FlowCase& c, std::ostream* os) { *os << std::to_string(c.waiting); }

class ReceiveFlow : public ReceiveTest, public ::testing::WithParamInterface<FlowCase> {
protected:
    void SetUp() override { Open(1000, 1, 1024); }
};

TEST_P(ReceiveFlow, XoffAt960AndXonAt64) {
    const FlowCase& c = GetParam();
    CreateFile(*this, "in.txt", SUB, 10, 1);
    dev.Queue(std::string(c.waiting, 'q'));
    int takeSteps = 0, xoffAt = 0, xonAt = 0;
    std::vector<uint8_t> sent;
    for (const auto& s : RunToEnd(10)) {
        if (s.stateBefore == 303) takeSteps++;
        for (uint8_t b : s.written) {
            sent.push_back(b);
            if (b == XOFF) xoffAt = takeSteps;
            if (b == XON) xonAt = takeSteps;
        }
    }
    std::vector<uint8_t> expected;
    if (c.xoffStep) expected = {XOFF, XON};
    EXPECT_EQ(expected, sent);
    EXPECT_EQ(c.xoffStep, xoffAt);
    EXPECT_EQ(c.xonStep, xonAt);
    EXPECT_EQ(std::string(c.waiting, 'q'), FileText("in.txt"));
}

INSTANTIATE_TEST_SUITE_P(Marks, ReceiveFlow,
                         ::testing::Values(FlowCase{959, 0, 0},
                                           // 448 left after the first step; drained in the next
                                           FlowCase{960, 1, 2},
                                           // the second step ends with 64 waiting
                                           FlowCase{1088, 1, 2},
                                           // 65 left after the second step; the third drains it
                                           FlowCase{1089, 1, 3}),
                         [](const auto& info) { return std::to_string(info.param.waiting); });

// Failures of a receive: its code and message, six CANs, the input cleared, and what was
// written before the failure kept in the file.
struct RxFailure {
    const char* name;
    std::string input;
    std::function<void()> arrange;  // once the file exists and input waits
    int code;
    int state;
    const char* message;
    std::string file;
};
// Shown in test names and failures as its name.
void PrintTo(const RxFailure& c, std::ostream* os) { *os << c.name; }

class ReceiveFailure : public ReceiveTest, public ::testing::WithParamInterface<RxFailure> {};

TEST_P(ReceiveFailure, EndsWithItsCodeAndMessage) {
    const RxFailure& c = GetParam();
    CreateFile(*this, "in.txt", SUB, 10, 1);
    dev.Queue(c.input);
    c.arrange();
    std::vector<StepResult> steps = RunToEnd(1);
    EXPECT_EQ(c.state, steps.back().stateBefore);
    EXPECT_EQ(std::vector<uint8_t>(6, CAN), steps.back().written);
    EXPECT_EQ(c.code, ascGetParameter(ASC_GET_RESULT));
    EXPECT_EQ(c.state, ascGetParameter(ASC_GET_ERROR_STATE));
    EXPECT_EQ(100, ascGetParameter(ASC_GET_STATE));
    EXPECT_EQ((std::vector<std::string>{c.message}), Messages());
    EXPECT_EQ(0u, dev.Pending());
    EXPECT_EQ(c.file, FileText("in.txt"));
}

const char* const kDiskIo = "ascDriver: Disk I/O error";

INSTANTIATE_TEST_SUITE_P(
    Faults, ReceiveFailure,
    ::testing::Values(
        RxFailure{"write_fails", "hello world",
                  [] { pt::FailNth(pt::Op::FileWrite, 1, EIO); }, ASC_DISK_IO, 304, kDiskIo, ""},
        RxFailure{"write_short", "hello world", [] { pt::SetDiskSpace(3); }, ASC_DISK_IO, 304,
                  kDiskIo, "hel"},
        RxFailure{"final_write_fails", "abc\x1a" "left",
                  [] { pt::FailNth(pt::Op::FileWrite, 1, EIO); }, ASC_DISK_IO, 305, kDiskIo,
                  ""},
        RxFailure{"final_write_short", "abc\x1a" "left", [] { pt::SetDiskSpace(1); },
                  ASC_DISK_IO, 305, kDiskIo, "a"},
        RxFailure{"getc_fails", "abc", [] { pt::FailNth(pt::Op::ReadFile, 1, EIO); },
                  SIO_WIN32_ERROR, 303, "ascDriver: Error=-103 (State=303)", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReceiveTest, FileThatCannotBeCreated) {
    ascStartRx("/nonexistent/dir/in.txt", SUB, 1, 1, 0);
    std::vector<StepResult> steps = RunToEnd(1);
    EXPECT_EQ(301, steps.back().stateBefore);
    EXPECT_EQ(ASC_CANNOT_OPEN, ascGetParameter(ASC_GET_RESULT));
    EXPECT_EQ(301, ascGetParameter(ASC_GET_ERROR_STATE));
    EXPECT_EQ((std::vector<std::string>{"ascDriver: Cannot open file"}), Messages());
}

// A symbolic link planted under the capture's name is never written through, whether it leads
// to a file or nowhere: ASC_CANNOT_OPEN, and nothing outside the folder changes.
TEST_F(ReceiveTest, PlantedLinkIsRefused) {
    std::filesystem::create_directory(Path("elsewhere"));
    MakeFile("elsewhere/target", "precious");
    for (const char* target : {"elsewhere/target", "elsewhere/made"}) {
        SCOPED_TRACE(target);
        std::filesystem::remove(Path("link.txt"));
        std::filesystem::create_symlink(Path(target), Path("link.txt"));
        ascStartRx(Path("link.txt").c_str(), SUB, 1, 1, 0);
        dev.Queue("data");
        RunToEnd(1);
        EXPECT_EQ(ASC_CANNOT_OPEN, ascGetParameter(ASC_GET_RESULT));
        EXPECT_EQ((std::vector<std::string>{"ascDriver: Cannot open file"}), Messages());
        EXPECT_EQ("precious", FileText("elsewhere/target"));
        EXPECT_FALSE(std::filesystem::exists(Path("elsewhere/made")));
        EXPECT_TRUE(std::filesystem::is_symlink(Path("link.txt")));
    }
}

}  // namespace
}  // namespace asctest
