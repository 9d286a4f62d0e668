// The exports that work on the record directly: acquire and release, trace level, parameters
// and their selectors, the file name, the message ring and abort.
#include <cstring>

#include "xy_fixture.h"

using namespace xyt;

namespace {

// The tests count on starting with port 0 acquired and idle. Those that need no port, or another
// one, release 0 first.
class InterfaceTest : public XyTest {};

// The driver holds one port at a time in a single record, so while port 2 is held a second acquire
// fails for port 2 and for port 0 alike. Once it is released, even the port that was held answers
// XY_NOT_ACTIVE.
TEST_F(InterfaceTest, AcquireAndRelease) {
    xyRelease(0);
    EXPECT_EQ(xyAcquire(2), 0);
    EXPECT_EQ(xyAcquire(2), XY_ALREADY_ACTIVE);
    EXPECT_EQ(xyAcquire(0), XY_ALREADY_ACTIVE);
    EXPECT_EQ(xyGetParameter(2, XY_GET_STATE), 0);
    EXPECT_EQ(xyRelease(7), 0);  // the argument is not compared
    EXPECT_EQ(xyGetParameter(2, XY_GET_STATE), XY_NOT_ACTIVE);
    EXPECT_EQ(xyRelease(2), XY_NOT_ACTIVE);
    // Port 0 can be taken again after another port has held the record.
    EXPECT_EQ(xyAcquire(0), 0);
}

// The return value is the level after masking with 3: 6 is binary 110, which leaves 10, so 2; -1
// has all bits set, which leaves 3.
TEST_F(InterfaceTest, DebugKeepsTheLowTwoBits) {
    EXPECT_EQ(xyDebug(6), 2);
    EXPECT_EQ(xyDebug(-1), 3);
    EXPECT_EQ(xyDebug(0), 0);
}

// portCompared is true where a query for a port that is not the acquired one gets XY_NOT_ACTIVE,
// and false where the port argument has no influence on the answer.
struct SelectorRow {
    int selector;
    bool portCompared;
};
class Selectors : public InterfaceTest, public ::testing::WithParamInterface<SelectorRow> {};

TEST_P(Selectors, AnswerForAnyPortOnlyWhereNotCompared) {
    const SelectorRow& row = GetParam();
    // Port 0 is the acquired one and 5 is not. Nothing steps the driver between the two calls, so
    // a selector that ignores the port must give equal values.
    int mine = xyGetParameter(0, row.selector);
    int other = xyGetParameter(5, row.selector);
    if (row.portCompared)
        EXPECT_EQ(other, XY_NOT_ACTIVE);
    else
        EXPECT_EQ(other, mine);
}

// 13 and -1 name no parameter, yet their rows say true: the port is checked before the selector,
// so port 5 gets XY_NOT_ACTIVE where port 0 gets -1 for selector 13.
INSTANTIATE_TEST_SUITE_P(Rows, Selectors,
                         ::testing::Values(SelectorRow{0, true}, SelectorRow{1, true},
                                           SelectorRow{2, true}, SelectorRow{3, true},
                                           SelectorRow{4, true}, SelectorRow{5, true},
                                           SelectorRow{6, false}, SelectorRow{7, false},
                                           SelectorRow{8, false}, SelectorRow{9, false},
                                           SelectorRow{10, false}, SelectorRow{11, false},
                                           SelectorRow{12, false}, SelectorRow{13, true},
                                           SelectorRow{-1, true}));

TEST_F(InterfaceTest, FixedSelectorValues) {
    EXPECT_EQ(xyGetParameter(0, 1), 0);
    EXPECT_EQ(xyGetParameter(0, 6), 0);
    EXPECT_EQ(xyGetParameter(9, XY_GET_CONSTANT), 560);
    EXPECT_EQ(xyGetParameter(0, 13), -1);
    // With nothing acquired, the selectors that compare the port refuse port 0 too, while the
    // constant stays readable.
    xyRelease(0);
    EXPECT_EQ(xyGetParameter(0, XY_GET_CONSTANT), 560);  // also with no port acquired
    EXPECT_EQ(xyGetParameter(0, XY_GET_RESULT), XY_NOT_ACTIVE);
}

// An accepted value is returned as it is. The time-out takes 1 to 10, so 0 and 11 give SIO_RANGE.
// A pad character that does not fit a byte (0x1FF is 511) gives -1 instead, as do the unknown
// selectors 57 and 0.
TEST_F(InterfaceTest, SetParameter) {
    EXPECT_EQ(xySetParameter(0, XY_SET_TIMEOUT_SECS, 0), SIO_RANGE);
    EXPECT_EQ(xySetParameter(0, XY_SET_TIMEOUT_SECS, 11), SIO_RANGE);
    EXPECT_EQ(xySetParameter(0, XY_SET_TIMEOUT_SECS, 10), 10);
    EXPECT_EQ(xySetParameter(3, XY_SET_TIMEOUT_SECS, 1), 1);  // the port is not compared
    EXPECT_EQ(xySetParameter(0, XY_SET_PAD_CHAR, 0x1FF), -1);
    EXPECT_EQ(xySetParameter(0, XY_SET_PAD_CHAR, 65), 65);
    EXPECT_EQ(xySetParameter(0, 57, 1), -1);
    EXPECT_EQ(xySetParameter(0, 0, 1), -1);
}

// The tries of a block (sender), the NAKs of a block (receiver) and the line's rate.
TEST_F(InterfaceTest, SetParameterLimitsAndRate) {
    // The rows sit on the edges: both counts refuse 0 and 101, tries are accepted at 1 and at 100,
    // and a rate may be 0 but not negative.
    struct Row {
        int selector, value, result;
    } rows[] = {
        {XY_SET_BLOCK_TRIES, 0, SIO_RANGE}, {XY_SET_BLOCK_TRIES, 101, SIO_RANGE},
        {XY_SET_BLOCK_TRIES, 1, 1},         {XY_SET_BLOCK_TRIES, 100, 100},
        {XY_SET_NAK_LIMIT, 0, SIO_RANGE},   {XY_SET_NAK_LIMIT, 101, SIO_RANGE},
        {XY_SET_NAK_LIMIT, 10, 10},         {XY_SET_LINE_RATE, -1, SIO_RANGE},
        {XY_SET_LINE_RATE, 0, 0},           {XY_SET_LINE_RATE, 921600, 921600},
    };
    for (const Row& row : rows)
        EXPECT_EQ(xySetParameter(0, row.selector, row.value), row.result)
            << row.selector << " " << row.value;
}

// Level 1 makes each xyStartTx record one message, so eleven starts, m0 to m10, overfill the ring
// by one and m0 is the message lost. No file of these names is needed, since a start without a
// step still returns 1.
TEST_F(InterfaceTest, RingKeepsTheTenNewestMessages) {
    xyDebug(1);
    for (int i = 0; i <= 10; ++i)
        ASSERT_EQ(xyStartTx(0, ("m" + std::to_string(i)).c_str(), 0, 0), 1);
    std::vector<std::string> m = Messages();
    ASSERT_EQ(m.size(), 10u);
    // The oldest message left comes first: m[0] belongs to m1 and m[9] to m10.
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(m[i - 1], "COM1:xyStartTx:FileName='m" + std::to_string(i) +
                                "' OneKflag=0 BatchFlag=0");
    // Messages() has emptied the ring, and a read from an empty ring returns 0 without touching
    // the caller's buffer.
    char buffer[8] = "keep";
    EXPECT_EQ(xyGetMessage(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "keep");
}

// Every read that finds a message uses it up, whatever the buffer can hold. Three messages
// therefore serve three reads (size 0, size 4, null buffer), and the fourth returns 0.
TEST_F(InterfaceTest, GetMessageCutsAndDiscards) {
    xyDebug(1);
    for (int i = 0; i < 3; ++i)
        xyStartTx(0, "n", 0, 0);
    char buffer[10];
    EXPECT_EQ(xyGetMessage(buffer, 0), 1);  // discards the oldest
    // The fill shows exactly which bytes a call writes: a '#' left at index 4 proves that no
    // terminator followed the cut text.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(xyGetMessage(buffer, 4), 1);
    EXPECT_EQ(std::string(buffer, 5), "COM1#");  // four characters, no terminator
    EXPECT_EQ(xyGetMessage(nullptr, 50), 1);
    EXPECT_EQ(xyGetMessage(buffer, sizeof buffer), 0);
}

// The result counts the characters copied, without the terminator. Sizes 7 and 8 both return 7 for
// "abc.txt", but only 8 leaves room for the zero, so the caller can't tell from the result whether
// the text is terminated.
TEST_F(InterfaceTest, GetFileName) {
    ASSERT_EQ(xyStartTx(0, "abc.txt", 0, 0), 1);
    char buffer[16];
    EXPECT_EQ(xyGetFileName(buffer, sizeof buffer), 7);
    EXPECT_STREQ(buffer, "abc.txt");
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(xyGetFileName(buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 4), "abc#");
    EXPECT_EQ(xyGetFileName(buffer, 7), 7);  // the zero did not fit
    EXPECT_EQ(xyGetFileName(buffer, 8), 7);
    EXPECT_EQ(xyGetFileName(buffer, 0), 0);
    EXPECT_EQ(xyGetFileName(buffer, -4), 0);
}

TEST_F(InterfaceTest, AbortEndsTheTransferQuietly) {
    xyDebug(1);
    PutFile("f.bin", Pattern(500));
    ASSERT_EQ(xyStartTx(0, "f.bin", 0, 0), 1);
    // The first step opens the file, which gives the abort something to close.
    EXPECT_EQ(Step(), 1);
    EXPECT_EQ(plat::testing::OpenFileCount(), 1);
    dev.Queue(std::string("zz"));
    EXPECT_EQ(xyAbort(0), 0);
    EXPECT_EQ(dev.Pending(), 0u);  // the receive queue was cleared
    EXPECT_EQ(plat::testing::OpenFileCount(), 0);
    // The start's level 1 trace is no longer waiting by now, and the abort has left no message of
    // its own.
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(Result(), XY_ABORTED);
    EXPECT_EQ(State(), 0);
    EXPECT_EQ(Step(), 0);
    // An abort sends nothing to the other side, unlike a transfer that ends with an error, which
    // sends three CANs.
    EXPECT_TRUE(dev.Written().empty());
}

// The result is kept in the record even with no port held, and acquiring does not clear it. It
// takes an acquire to read it, because XY_GET_RESULT compares the port.
TEST_F(InterfaceTest, AbortWithNoPortAcquiredIsRecorded) {
    xyRelease(0);
    EXPECT_EQ(xyAbort(0), 0);
    ASSERT_EQ(xyAcquire(0), 0);
    EXPECT_EQ(Result(), XY_ABORTED);
}

TEST_F(InterfaceTest, LastCharactersAndCountersLiveOnOverTransfers) {
    // The counts run on over transfers, so the test compares with their values at its start and
    // not with zero.
    int rx0 = xyGetParameter(0, XY_GET_RX_COUNT);
    int tx0 = xyGetParameter(0, XY_GET_TX_COUNT);
    PutFile("f.bin", Pattern(10));
    ASSERT_EQ(xyStartTx(0, "f.bin", 0, 0), 1);
    dev.Queue(Bytes{0xE4});
    EXPECT_EQ(Step(), 1);
    // The last character is reported as a signed byte: 0xE4 is 228, and 228 - 256 = -28. In the
    // same way 0xC3 below reads as -61.
    EXPECT_EQ(xyGetParameter(0, XY_GET_LAST_RX_CHAR), -28);
    EXPECT_EQ(xyGetParameter(0, XY_GET_RX_COUNT), rx0 + 1);

    // The release ends the running send. Neither it nor the new acquire resets the counts, so the
    // one byte received earlier is still counted at the end.
    xyRelease(0);
    ASSERT_EQ(xyAcquire(0), 0);
    ASSERT_EQ(xyStartRx(0, "r.bin", 0xC3, 0), 1);  // any start character goes out
    EXPECT_EQ(Step(), 1);
    EXPECT_EQ(dev.Written(), Bytes{0xC3});
    EXPECT_EQ(xyGetParameter(0, XY_GET_LAST_TX_CHAR), -61);
    EXPECT_EQ(xyGetParameter(0, XY_GET_TX_COUNT), tx0 + 1);
    EXPECT_EQ(xyGetParameter(0, XY_GET_RX_COUNT), rx0 + 1);
}

}  // namespace
