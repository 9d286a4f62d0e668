// TAMBEL32's set-up and query operations: parameters, the file name and messages cut to the
// caller's buffer, the message ring, echo lines, ascAbort, and names too long to hold.
#include <cstring>

#include "asc_fixture.h"

namespace asctest {
namespace {

using InterfaceTest = AscTest;

TEST_F(InterfaceTest, AfterInitNothingRunsAndNothingIsQueued) {
    EXPECT_EQ(1, ascDriver());
    EXPECT_EQ(100, ascGetParameter(ASC_GET_STATE));
    EXPECT_EQ(0, ascGetParameter(ASC_GET_RESULT));
    EXPECT_TRUE(Messages().empty());
    char name[64] = "junk";
    EXPECT_EQ(0, ascGetFileName(name, sizeof name));
    EXPECT_STREQ("", name);
    EXPECT_TRUE(dev.Written().empty());
}

TEST_F(InterfaceTest, UnknownSelectorsGiveMinusOne) {
    for (int selector : {3, 4, -1, -700, 1000}) {
        EXPECT_EQ(-1, ascGetParameter(selector)) << "selector " << selector;
    }
}

// Copies are cut to the caller's length, with no terminating zero when the text did not fit.
struct CutCase {
    const char* name;
    int length;
    int expected;
    const char* copied;  // the bytes expected at the start of the buffer
    int copiedBytes;
};
// Shown in test names and failures as its name.
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CutFileName : public InterfaceTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutFileName, CopiesAtMostLength) {
    const CutCase& c = GetParam();
    ascStartTx("a.txt", 0, 0, 0);
    char buf[80];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(c.expected, ascGetFileName(buf, c.length));
    EXPECT_EQ(0, std::memcmp(buf, c.copied, c.copiedBytes));
    EXPECT_EQ('#', buf[c.copiedBytes]) << "wrote past what it may";
}

INSTANTIATE_TEST_SUITE_P(Lengths, CutFileName,
                         ::testing::Values(CutCase{"whole", 64, 5, "a.txt", 6},
                                           CutCase{"exact", 6, 5, "a.txt", 6},
                                           CutCase{"no_room_for_zero", 5, 5, "a.txt", 5},
                                           CutCase{"three", 3, 3, "a.t", 3},
                                           CutCase{"zero", 0, 0, "", 0},
                                           CutCase{"negative", -4, 0, "", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

class CutMessage : public InterfaceTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutMessage, TakesTheMessageEvenWhenCut) {
    const CutCase& c = GetParam();
    EXPECT_EQ(0, ascAbort());
    char buf[80];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(1, ascGetMessage(buf, c.length));
    EXPECT_EQ(0, std::memcmp(buf, c.copied, c.copiedBytes));
    EXPECT_EQ('#', buf[c.copiedBytes]) << "wrote past what it may";
    EXPECT_EQ(0, ascGetMessage(buf, sizeof buf)) << "the message stays queued";
}

INSTANTIATE_TEST_SUITE_P(Lengths, CutMessage,
                         ::testing::Values(CutCase{"whole", 80, 1, "Aborting...", 12},
                                           CutCase{"four", 4, 1, "Abor", 4},
                                           CutCase{"zero", 0, 1, "", 0},
                                           CutCase{"negative", -1, 1, "", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InterfaceTest, NoMessageLeavesTheBufferAlone) {
    char buf[8] = "keep";
    EXPECT_EQ(0, ascGetMessage(buf, sizeof buf));
    EXPECT_STREQ("keep", buf);
}

TEST_F(InterfaceTest, FullRingKeepsTheFiveNewest) {
    // Eight messages: six echo lines, the empty line at the end of the file, the summary.
    MakeFile("six.txt", "1\n2\n3\n4\n5\n6\n");
    ascStartTx(Path("six.txt").c_str(), 0, 0, 1);
    RunToEnd(1);
    EXPECT_EQ((std::vector<std::string>{"4", "5", "6", "", "*** 12 bytes transmitted"}),
              Messages());
}

TEST_F(InterfaceTest, EchoLinesEndAtLineFeedAndIgnoreCarriageReturn) {
    // A, B, CR, LF, LF: a line with AB and then an empty line; C is queued at the end of file.
    MakeFile("echo.txt", "AB\r\n\nC");
    ascStartTx(Path("echo.txt").c_str(), 0, 0, 1);
    EXPECT_EQ(0, Step().returned);  // open
    EXPECT_EQ(0, Step().returned);  // read
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(0, Step().returned);  // the burst
    EXPECT_EQ((std::vector<std::string>{"AB", ""}), Messages());
    while (ascGetParameter(ASC_GET_STATE) != 206) ASSERT_EQ(0, Step().returned);
    EXPECT_EQ((std::vector<std::string>{"C"}), Messages());
    RunToEnd(0);
    EXPECT_EQ((std::vector<std::string>{"*** 6 bytes transmitted"}), Messages());
}

TEST_F(InterfaceTest, EchoLinesBreakAt79Characters) {
    // A line of exactly 79 is queued when full, so its LF then ends an empty line.
    MakeFile("long.txt", std::string(200, 'x') + "\n" + std::string(79, 'y') + "\n");
    ascStartTx(Path("long.txt").c_str(), 0, 0, 1);
    std::vector<std::string> all;
    for (int i = 0; i < 1000 && Step(1).returned == 0; i++) {
        for (auto& m : Messages()) all.push_back(m);
    }
    EXPECT_EQ((std::vector<std::string>{std::string(79, 'x'), std::string(79, 'x'),
                                        std::string(42, 'x'), std::string(79, 'y'), "", "",
                                        "*** 281 bytes transmitted"}),
              all);
}

TEST_F(InterfaceTest, AbortWithNothingRunning) {
    EXPECT_EQ(0, ascAbort());
    EXPECT_EQ((std::vector<std::string>{"Aborting..."}), Messages());
    EXPECT_EQ(std::vector<uint8_t>(6, CAN), dev.TakeWritten());
    EXPECT_EQ(100, ascGetParameter(ASC_GET_STATE));
    EXPECT_EQ(0, ascGetParameter(ASC_GET_RESULT));
    EXPECT_EQ(0, ascGetParameter(ASC_GET_ERROR_STATE));
}

TEST_F(InterfaceTest, AbortDuringATransferClosesTheFileAndDropsInput) {
    MakeFile("a.txt", std::string(300, 'a'));
    ascStartTx(Path("a.txt").c_str(), 10, 0, 0);
    for (int i = 0; i < 4; i++) Step(1);
    EXPECT_EQ(1, pt::OpenFileCount());
    dev.TakeWritten();
    dev.Queue("stale");
    EXPECT_EQ(0, ascAbort());
    EXPECT_EQ(0, pt::OpenFileCount());
    EXPECT_EQ(0u, dev.Pending());
    EXPECT_EQ(std::vector<uint8_t>(6, CAN), dev.TakeWritten());
    EXPECT_EQ(100, ascGetParameter(ASC_GET_STATE));
    EXPECT_EQ(1, ascDriver());
    EXPECT_EQ((std::vector<std::string>{"Aborting..."}), Messages());
}

// A name that FileName cannot hold is refused whole: the first step fails with -701, and no
// file under a cut name is opened or created.
struct LongNameCase {
    const char* name;
    bool receive;
    int firstState;
};
// Shown in test names and failures as its name.
void PrintTo(const LongNameCase& c, std::ostream* os) { *os << c.name; }

class LongName : public InterfaceTest, public ::testing::WithParamInterface<LongNameCase> {};

TEST_P(LongName, FailsAtTheFirstStepWithCannotOpen) {
    const LongNameCase& c = GetParam();
    std::string prefix = Path("");
    std::string name = prefix + std::string(64 - prefix.size(), 'n');  // 64 characters
    std::string cut = name.substr(0, 63);
    std::ofstream(cut) << "do not send me";
    if (c.receive) {
        std::filesystem::remove(cut);
        ascStartRx(name.c_str(), SUB, 5, 5, 0);
    } else {
        ascStartTx(name.c_str(), 0, 0, 0);
    }
    char buf[80] = "junk";
    EXPECT_EQ(0, ascGetFileName(buf, sizeof buf));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(c.firstState, ascGetParameter(ASC_GET_STATE));
    StepResult r = Step();
    EXPECT_EQ(1, r.returned);
    EXPECT_EQ(ASC_CANNOT_OPEN, ascGetParameter(ASC_GET_RESULT));
    EXPECT_EQ(c.firstState, ascGetParameter(ASC_GET_ERROR_STATE));
    EXPECT_EQ(std::vector<uint8_t>(6, CAN), r.written);
    EXPECT_EQ((std::vector<std::string>{"ascDriver: Cannot open file"}), Messages());
    EXPECT_EQ(0, pt::OpenFileCount());
    EXPECT_EQ(!c.receive, std::filesystem::exists(cut));
}

INSTANTIATE_TEST_SUITE_P(Directions, LongName,
                         ::testing::Values(LongNameCase{"transmit", false, 200},
                                           LongNameCase{"receive", true, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InterfaceTest, NameOf63CharactersIsKept) {
    std::string prefix = Path("");
    std::string name = prefix + std::string(63 - prefix.size(), 'm');
    std::ofstream(name) << "hi";
    ascStartTx(name.c_str(), 0, 0, 0);
    char buf[64];
    EXPECT_EQ(63, ascGetFileName(buf, sizeof buf));
    EXPECT_EQ(name, std::string(buf));
    RunToEnd(1);
    EXPECT_EQ(0, ascGetParameter(ASC_GET_RESULT));
    EXPECT_EQ((std::vector<std::string>{"*** 2 bytes transmitted"}), Messages());
}

TEST_F(InterfaceTest, MissingNameFailsLikeAnUnopenableFile) {
    ascStartTx(nullptr, 0, 0, 0);
    EXPECT_EQ(1, ascDriver());
    EXPECT_EQ(ASC_CANNOT_OPEN, ascGetParameter(ASC_GET_RESULT));
}

}  // namespace
}  // namespace asctest
