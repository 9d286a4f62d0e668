// Characters, blocks and queues on the simulated line: bytes out and in unchanged, the push-back
// slot, the queue counts, the clearing of the queues, and failed reads and writes.
#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>

#include "sim_fixture.h"

namespace {

// Each test opens a port on a simulated device, sets up the device's side (bytes queued, an output
// count, refused calls) and checks what the Sio calls return. Input has two sources, a
// one-character push-back slot that belongs to the port and the device's own queue, and many of
// the tests pin down which of the two a call looks at. Failures are set after the port is open and
// the input is queued, so that they hit the call under test. The code given with a failure is then
// read back through SioWinError.
class Characters : public SimLine {};

// Success is 0, not the character sent. 0x1FF goes out as 0xFF, and a zero is sent like any other
// byte.
TEST_F(Characters, PutcSendsTheLowEightBits) {
    pt::SimDevice d = Open(0);
    EXPECT_EQ(0, SioPutc(0, 'A'));
    EXPECT_EQ(0, SioPutc(0, 0x1FF));
    EXPECT_EQ(0, SioPutc(0, 0));
    EXPECT_EQ((std::vector<uint8_t>{'A', 0xFF, 0x00}), d.Written());
}

// The length comes from the count alone: the zero at index 1 does not end the block, and CR LF is
// not translated. The result is the number of bytes sent, here 6.
TEST_F(Characters, PutsSendsTheBlockUnchanged) {
    pt::SimDevice d = Open(0);
    const char block[] = {'a', '\0', 'b', '\r', '\n', '\xFF'};
    EXPECT_EQ(6, SioPuts(0, block, 6));
    EXPECT_EQ((std::vector<uint8_t>{'a', 0, 'b', '\r', '\n', 0xFF}), d.Written());
}

// A null block with a positive count also gives 0 rather than an error code. The writes are
// counted after opening, so only those of the three calls matter.
TEST_F(Characters, PutsWithNothingToSendWritesNothing) {
    pt::SimDevice d = Open(0);
    int writes = pt::Calls(pt::Op::WriteFile);
    EXPECT_EQ(0, SioPuts(0, "abc", 0));
    EXPECT_EQ(0, SioPuts(0, "abc", -5));
    EXPECT_EQ(0, SioPuts(0, nullptr, 3));
    EXPECT_EQ(writes, pt::Calls(pt::Op::WriteFile));
    EXPECT_TRUE(d.Written().empty());
}

// 0xFF must come back as 255, without sign extension, so that it stays apart from the result
// codes. A zero byte is data too; SIO_NO_DATA follows only once the queue is empty.
TEST_F(Characters, GetcReturnsEveryByteAsZeroTo255) {
    pt::SimDevice d = Open(0);
    d.Queue(std::vector<uint8_t>{0xFF, 0x80, 0x00, 'z'});
    EXPECT_EQ(255, SioGetc(0));
    EXPECT_EQ(128, SioGetc(0));
    EXPECT_EQ(0, SioGetc(0));
    EXPECT_EQ('z', SioGetc(0));
    EXPECT_EQ(SIO_NO_DATA, SioGetc(0));
}

// An empty queue gives 0 here, where SioGetc gives SIO_NO_DATA. The 12 queued bytes come out as 4
// and then 8, and no terminator is added: buffer[4] keeps its 'Z'.
TEST_F(Characters, GetsReadsWhatHasArrivedUpToTheCount) {
    pt::SimDevice d = Open(0);
    char buffer[16];
    EXPECT_EQ(0, SioGets(0, buffer, sizeof buffer));
    d.Queue(std::string("line one\r\nab"));
    std::memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(4, SioGets(0, buffer, 4));
    EXPECT_EQ(0, std::memcmp(buffer, "line", 4));
    EXPECT_EQ('Z', buffer[4]);
    EXPECT_EQ(8, SioGets(0, buffer, sizeof buffer));
    EXPECT_EQ(0, std::memcmp(buffer, " one\r\nab", 8));
    EXPECT_EQ(SIO_NO_DATA, SioGetc(0));
}

// Push-back: characters handed back, bytes waiting on the device, and what SioGetc then returns.
struct PushBackRow {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // Kept as int so that a row can push a value wider than a byte, such as 0x141.
    std::vector<int> pushed;
    std::string waiting;
    std::vector<int> reads;
};
std::ostream& operator<<(std::ostream& os, const PushBackRow& r) { return os << r.name; }

class PushBack : public SimLine, public ::testing::WithParamInterface<PushBackRow> {};

// All pushes come before the first read, which shows that the slot holds one character. The
// closing SIO_NO_DATA in each row proves that nothing else was left behind.
TEST_P(PushBack, IsReadBeforeTheDevice) {
    const PushBackRow& row = GetParam();
    pt::SimDevice d = Open(0);
    d.Queue(row.waiting);
    for (int ch : row.pushed) EXPECT_EQ(0, SioUnGetc(0, ch));
    for (int expected : row.reads) EXPECT_EQ(expected, SioGetc(0));
}

// Zero marks the slot as empty, so a zero byte cannot be pushed back: after 'A' and 0 the next
// read is the device's 'x'. 0x141 is cut to 0x41 before it is kept.
INSTANTIATE_TEST_SUITE_P(
    Characters, PushBack,
    ::testing::Values(
        PushBackRow{"ReadFirst", {'A'}, "x", {65, 'x', SIO_NO_DATA}},
        PushBackRow{"SecondReplacesFirst", {'A', 'B'}, "", {66, SIO_NO_DATA}},
        PushBackRow{"ZeroEmptiesTheSlot", {'A', 0}, "x", {'x', SIO_NO_DATA}},
        PushBackRow{"LowEightBitsKept", {0x141}, "", {0x41, SIO_NO_DATA}},
        PushBackRow{"ByteFFAs255", {0xFF}, "", {255, SIO_NO_DATA}}),
    [](const ::testing::TestParamInfo<PushBackRow>& info) { return std::string(info.param.name); });

// The first call returns 1 although ten more bytes wait and the buffer has room for 64, so a short
// count does not mean that the queue is empty.
TEST_F(Characters, GetsHandsOutAPushedBackCharacterAlone) {
    pt::SimDevice d = Open(0);
    d.Queue(std::string("0123456789"));
    SioUnGetc(0, 'A');
    char buffer[64];
    EXPECT_EQ(1, SioGets(0, buffer, sizeof buffer));
    EXPECT_EQ('A', buffer[0]);
    EXPECT_EQ(10, SioGets(0, buffer, sizeof buffer));
    EXPECT_EQ(0, std::memcmp(buffer, "0123456789", 10));
}

// The arguments must be checked before the slot is emptied, otherwise a call that can deliver
// nothing would lose the 'A'.
TEST_F(Characters, GetsWithoutRoomKeepsThePushBack) {
    Open(0);
    SioUnGetc(0, 'A');
    char buffer[4] = {'Z', 'Z', 'Z', 'Z'};
    EXPECT_EQ(0, SioGets(0, buffer, 0));
    EXPECT_EQ(0, SioGets(0, buffer, -1));
    EXPECT_EQ(0, SioGets(0, nullptr, 4));
    EXPECT_EQ('Z', buffer[0]);
    EXPECT_EQ('A', SioGetc(0));
}

// A count of 0 therefore does not mean that SioGetc has nothing to give.
TEST_F(Characters, RxQueCountsTheDeviceNotThePushBack) {
    pt::SimDevice d = Open(0);
    SioUnGetc(0, 'A');
    EXPECT_EQ(0, SioRxQue(0));
    d.Queue(std::string("abc"));
    EXPECT_EQ(3, SioRxQue(0));
    EXPECT_EQ('A', SioGetc(0));
    EXPECT_EQ(3, SioRxQue(0));
}

// The failure looks like an empty queue to the caller. The third query, which is not refused,
// still finds all 3 bytes.
TEST_F(Characters, RefusedQueueQueryReadsAsEmpty) {
    pt::SimDevice d = Open(0);
    d.Queue(std::string("abc"));
    pt::FailNth(pt::Op::ClearCommError, 1, 31);
    EXPECT_EQ(0, SioRxQue(0));
    pt::FailNth(pt::Op::ClearCommError, 1, 31);
    EXPECT_EQ(0, SioTxQue(0));
    EXPECT_EQ(3, SioRxQue(0));
}

// A device that has failed (hung up, unplugged) refuses its count and its reads: SioGetc
// reports the failure with the system's code, never "no data", also with nothing waiting.
TEST_F(Characters, FailedDeviceIsAnErrorNotNoData) {
    Open(0);
    EXPECT_EQ(SIO_NO_DATA, SioGetc(0));  // the latest count: nothing waiting
    // Both operations have to fail: a refused count alone is not reported as an error while the
    // device can still be read.
    pt::FailFrom(pt::Op::ClearCommError, 1, EIO);
    pt::FailFrom(pt::Op::ReadFile, 1, EIO);
    EXPECT_EQ(SIO_WIN32_ERROR, SioGetc(0));
    EXPECT_EQ(EIO, SioWinError(nullptr, 0));
    EXPECT_EQ(0, SioRxClear(0));  // stops at the failure
}

// A refused count alone (the device still reads) loses nothing: what waits is read.
TEST_F(Characters, RefusedCountStillReadsWhatWaits) {
    pt::SimDevice d = Open(0);
    EXPECT_EQ(SIO_NO_DATA, SioGetc(0));
    d.Queue(std::string("z"));
    pt::FailNth(pt::Op::ClearCommError, 1, 31);
    EXPECT_EQ('z', SioGetc(0));
    // The same refusal with nothing waiting: the result is "no data", not an error.
    pt::FailNth(pt::Op::ClearCommError, 1, 31);
    EXPECT_EQ(SIO_NO_DATA, SioGetc(0));
}

// The slot goes with the port number, not with the open device, so neither SioDone nor SioReset
// may clear it.
TEST_F(Characters, PushBackOutlivesCloseAndReopen) {
    Open(4);
    SioUnGetc(4, 'Q');
    EXPECT_EQ(1, SioDone(4));
    EXPECT_EQ(0, SioReset(4, 512, 512));
    EXPECT_EQ('Q', SioGetc(4));
    EXPECT_EQ(SIO_NO_DATA, SioGetc(4));
}

// SioRxQue leaves the slot out of its count, so only the final SioGetc shows that the 'A' is gone.
TEST_F(Characters, RxClearEmptiesPushBackAndQueue) {
    pt::SimDevice d = Open(0);
    d.Queue(std::string("12345"));
    SioUnGetc(0, 'A');
    EXPECT_EQ(0, SioRxClear(0));
    EXPECT_EQ(0, SioRxQue(0));
    EXPECT_EQ(SIO_NO_DATA, SioGetc(0));
}

TEST_F(Characters, RxClearOnAnEmptyQueueTakesOneRead) {
    Open(0);
    int queries = pt::Calls(pt::Op::ClearCommError);
    EXPECT_EQ(0, SioRxClear(0));
    EXPECT_EQ(queries + 1, pt::Calls(pt::Op::ClearCommError));
}

// The first read takes 'a' and the second is refused, so 'b' is still there afterwards. The result
// is 0 all the same; only SioWinError tells of the failure.
TEST_F(Characters, RxClearStopsAtAFailedRead) {
    pt::SimDevice d = Open(0);
    d.Queue(std::string("abc"));
    pt::FailNth(pt::Op::ReadFile, 2, 31);
    EXPECT_EQ(0, SioRxClear(0));
    EXPECT_EQ(31, SioWinError(nullptr, 0));
    EXPECT_EQ('b', SioGetc(0));
}

TEST_F(Characters, TxQueCountsWhatWaitsToGoOut) {
    pt::SimDevice d = Open(0);
    d.SetOutputCount(37);
    EXPECT_EQ(37, SioTxQue(0));
    EXPECT_EQ(0, SioRxQue(0));
}

// Exactly one purge is expected, with the two transmit flags and no receive flag, which is why the
// 2 input bytes survive.
TEST_F(Characters, TxClearDiscardsTheTransmitQueue) {
    pt::SimDevice d = Open(0);
    d.SetOutputCount(37);
    d.Queue(std::string("in"));
    EXPECT_EQ(0, SioTxClear(0));
    EXPECT_EQ(std::vector<plat::DWORD>{plat::PURGE_TXABORT | plat::PURGE_TXCLEAR}, d.Purges());
    EXPECT_EQ(0, SioTxQue(0));
    EXPECT_EQ(2, SioRxQue(0));  // input is not the transmit queue's
}

// A refused read or write: SIO_WIN32_ERROR with the system's code, kept through later successes.
struct FailRow {
    const char* name;
    pt::Op failing;
    // Wraps the call so that functions with different arguments share one test body; it must use
    // port 0, the one the test opens.
    std::function<int()> call;
};
std::ostream& operator<<(std::ostream& os, const FailRow& r) { return os << r.name; }

class FailedTransfer : public SimLine, public ::testing::WithParamInterface<FailRow> {};

// The input is queued for every row, so that the read rows have something to read and the later
// SioGetc finds a character whichever call failed.
TEST_P(FailedTransfer, KeepsTheSystemsCode) {
    pt::SimDevice d = Open(0);
    d.Queue(std::string("xyz"));
    pt::FailNth(GetParam().failing, 1, 29);
    EXPECT_EQ(SIO_WIN32_ERROR, GetParam().call());
    EXPECT_EQ(29, SioWinError(nullptr, 0));
    // The port stays usable, and a success does not clear the code.
    EXPECT_EQ(0, SioPutc(0, 'k'));
    // Only success matters here, so any character will do and a negative code fails the test.
    int ch = SioGetc(0);
    EXPECT_GE(ch, 0);
    EXPECT_EQ(29, SioWinError(nullptr, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Characters, FailedTransfer,
    ::testing::Values(FailRow{"Putc", pt::Op::WriteFile, [] { return SioPutc(0, 'a'); }},
                      FailRow{"Puts", pt::Op::WriteFile, [] { return SioPuts(0, "abc", 3); }},
                      FailRow{"Getc", pt::Op::ReadFile, [] { return SioGetc(0); }},
                      FailRow{"Gets", pt::Op::ReadFile,
                              [] {
                                  static char buffer[8];
                                  return SioGets(0, buffer, sizeof buffer);
                              }}),
    [](const ::testing::TestParamInfo<FailRow>& info) { return std::string(info.param.name); });

}  // namespace
