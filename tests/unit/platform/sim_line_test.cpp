// The simulated device as the libraries meet it through the platform calls: opening, writes
// captured, queued input read, the peer, settings refused, errors and purges.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ostream>

#include "platform.h"
#include "platform_testing.h"

namespace {

using namespace plat;
using namespace plat::testing;

HANDLE OpenCom(int n) {
    char name[32];
    FormatText(name, sizeof name, "\\\\.\\COM%d", n);
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_NO_BUFFERING, nullptr);
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// One read of at most 256 bytes, so the result is what is due at this moment. The string is built
// from the count, which keeps zero bytes and gives "" when nothing was due.
std::string ReadAll(HANDLE h) {
    char buf[256];
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
    return std::string(buf, got);
}

class SimLine : public ::testing::Test {
protected:
    // Devices are dropped first so that no test inherits one. The clock then stands at 1000, the
    // base of the absolute times in the tests below (1250, 1500).
    void SetUp() override {
        DetachAll();
        UseVirtualClock(1000);
    }
    void TearDown() override { DetachAll(); }
};

TEST_F(SimLine, OpenIsExclusiveAndHandlesAreSmall) {
    SimDevice dev = Attach(3);
    HANDLE h = OpenCom(3);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_NE(h, nullptr);
    EXPECT_TRUE(dev.IsOpen());

    EXPECT_EQ(OpenCom(3), INVALID_HANDLE_VALUE);
    // The simulation reports errno values through GetLastError, here and in the other failure
    // checks, not Win32 error codes.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBUSY));

    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(dev.IsOpen());
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));

    // Exclusive use ends with the handle: once it is closed, the same port opens again.
    HANDLE again = OpenCom(3);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(again));
}

TEST_F(SimLine, WritesAreCapturedWithTheirTimes) {
    SimDevice dev = Attach(1);
    HANDLE h = OpenCom(1);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, "ab", 2, &n, nullptr));
    EXPECT_EQ(n, 2u);
    AdvanceClock(250);
    EXPECT_TRUE(WriteFile(h, "c", 1, &n, nullptr));
    EXPECT_EQ(dev.Written(), Bytes("abc"));
    // There is one time for each byte, not for each write: the two bytes of "ab" both carry 1000,
    // and "c" carries 1000 + 250.
    EXPECT_EQ(dev.WriteTimes(), (std::vector<DWORD>{1000, 1000, 1250}));
    // Written() only looks, while TakeWritten() also empties the capture, and the times go with
    // the bytes.
    EXPECT_EQ(dev.TakeWritten(), Bytes("abc"));
    EXPECT_TRUE(dev.Written().empty());
    EXPECT_TRUE(dev.WriteTimes().empty());
}

TEST_F(SimLine, QueuedInputIsReadInLineOrderWhenDue) {
    SimDevice dev = Attach(2);
    HANDLE h = OpenCom(2);
    // The later bytes are queued first on purpose: reads must follow the due time, not the order
    // of the calls.
    dev.QueueAt(1500, Bytes("later"));
    dev.Queue("now");
    COMSTAT cs{};
    // Starts at a value that is not expected back, so the 0 below proves that the call stored its
    // result.
    DWORD errors = 99;
    EXPECT_TRUE(ClearCommError(h, &errors, &cs));
    EXPECT_EQ(errors, 0u);
    // Bytes not yet due are not counted: 3 for "now", not 8.
    EXPECT_EQ(cs.cbInQue, 3u);
    EXPECT_EQ(cs.cbOutQue, 0u);
    EXPECT_EQ(ReadAll(h), "now");
    EXPECT_EQ(ReadAll(h), "");  // nothing due: at once, no bytes, success

    // The clock reaches 1499, one millisecond short of the due time; the next step of 1 makes all
    // five bytes readable.
    AdvanceClock(499);
    EXPECT_EQ(dev.Pending(), 0u);
    AdvanceClock(1);
    EXPECT_EQ(dev.Pending(), 5u);
    dev.Queue("+");  // after what is already due
    EXPECT_EQ(ReadAll(h), "later+");
}

TEST_F(SimLine, PeerAnswersEveryWriteWithoutReenteringItself) {
    SimDevice dev = Attach(4);
    HANDLE h = OpenCom(4);
    int runs = 0;
    // The peer adds one to each byte, so "HAL" comes back as "IBM". It takes and queues data on
    // its own line, and neither may start it again from inside.
    dev.SetPeer([&](SimDevice& line) {
        ++runs;
        std::vector<uint8_t> got = line.TakeWritten();
        for (uint8_t& b : got) b = static_cast<uint8_t>(b + 1);
        if (!got.empty()) line.Queue(got);
    });
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, "HAL", 3, &n, nullptr));
    EXPECT_EQ(ReadAll(h), "IBM");
    // Still one run after the write, the peer's own Queue and the read.
    EXPECT_EQ(runs, 1);
    AdvanceClock(10);  // the clock moving runs the peer too
    EXPECT_EQ(runs, 2);
}

TEST_F(SimLine, InjectedErrorsAreReportedOnceAndModemLinesRead) {
    SimDevice dev = Attach(5);
    HANDLE h = OpenCom(5);
    // Errors are a bit mask that the first ClearCommError hands over and clears. Modem lines are a
    // state and are read separately.
    dev.InjectErrors(CE_FRAME | CE_OVERRUN);
    dev.SetModemLines(MS_CTS_ON | MS_RLSD_ON);
    DWORD errors = 0;
    EXPECT_TRUE(ClearCommError(h, &errors, nullptr));
    EXPECT_EQ(errors, CE_FRAME | CE_OVERRUN);
    EXPECT_TRUE(ClearCommError(h, &errors, nullptr));
    EXPECT_EQ(errors, 0u);
    DWORD lines = 0;
    EXPECT_TRUE(GetCommModemStatus(h, &lines));
    EXPECT_EQ(lines, MS_CTS_ON | MS_RLSD_ON);
}

TEST_F(SimLine, EscapesPurgesAndQueueSettingsAreRecorded) {
    SimDevice dev = Attach(6);
    HANDLE h = OpenCom(6);
    EXPECT_TRUE(EscapeCommFunction(h, SETDTR));
    EXPECT_TRUE(EscapeCommFunction(h, SETRTS));
    EXPECT_TRUE(EscapeCommFunction(h, CLRRTS));
    EXPECT_TRUE(EscapeCommFunction(h, RESETDEV));
    // An unknown function is refused but still recorded, which is why 77 ends the list of escapes
    // below.
    EXPECT_FALSE(EscapeCommFunction(h, 77));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
    EXPECT_TRUE(dev.Dtr());
    EXPECT_FALSE(dev.Rts());
    EXPECT_EQ(dev.Escapes(), (std::vector<DWORD>{SETDTR, SETRTS, CLRRTS, RESETDEV, 77}));
    EXPECT_TRUE(SetCommBreak(h));
    EXPECT_TRUE(dev.BreakOn());
    EXPECT_TRUE(ClearCommBreak(h));
    EXPECT_FALSE(dev.BreakOn());

    dev.Queue("xyz");
    // A purge without flags succeeds, discards nothing and is recorded like any other.
    EXPECT_TRUE(PurgeComm(h, 0));
    EXPECT_EQ(dev.Pending(), 3u);
    EXPECT_TRUE(PurgeComm(h, PURGE_RXCLEAR));
    EXPECT_EQ(dev.Pending(), 0u);
    EXPECT_EQ(dev.Purges(), (std::vector<DWORD>{0, PURGE_RXCLEAR}));

    EXPECT_TRUE(SetupComm(h, 600, 700));
    EXPECT_EQ(dev.RxQueueSize(), 600u);
    // MAXDWORD with both read totals at zero is the Win32 setting for reads that return at once
    // with whatever has arrived.
    COMMTIMEOUTS t = {MAXDWORD, 0, 0, 0, 0};
    EXPECT_TRUE(SetCommTimeouts(h, &t));
    COMMTIMEOUTS back{};
    EXPECT_TRUE(GetCommTimeouts(h, &back));
    EXPECT_EQ(back.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(dev.Timeouts().ReadIntervalTimeout, MAXDWORD);
}

// One refused setting: change spoils a copy of an accepted block, and steer prepares the device.
// Both are plain function pointers, so the lambdas in the table cannot capture anything.
struct RefusedRow {
    const char* name;
    void (*change)(DCB&);
    void (*steer)(SimDevice&);
};

// The first seven rows are invalid in themselves and need no steering; the last two are ordinary
// rates that the device is told to refuse. OneAndHalfWithEight leaves ByteSize alone and so relies
// on the default of 8.
const RefusedRow kRefused[] = {
    {"RateZero", [](DCB& d) { d.BaudRate = 0; }, [](SimDevice&) {}},
    {"FourDataBits", [](DCB& d) { d.ByteSize = 4; }, [](SimDevice&) {}},
    {"NineDataBits", [](DCB& d) { d.ByteSize = 9; }, [](SimDevice&) {}},
    {"ParityFive", [](DCB& d) { d.Parity = 5; }, [](SimDevice&) {}},
    {"StopBitsThree", [](DCB& d) { d.StopBits = 3; }, [](SimDevice&) {}},
    {"OneAndHalfWithEight", [](DCB& d) { d.StopBits = ONE5STOPBITS; }, [](SimDevice&) {}},
    {"TwoWithFive", [](DCB& d) { d.ByteSize = 5; d.StopBits = TWOSTOPBITS; },
     [](SimDevice&) {}},
    {"RefusedRate", [](DCB& d) { d.BaudRate = 57600; },
     [](SimDevice& s) { s.RefuseBaud(57600); }},
    {"RefusesAll", [](DCB& d) { d.BaudRate = 9600; },
     [](SimDevice& s) { s.RefuseAllSettings(true); }},
};

// Lets GoogleTest print a row by its name in failure messages rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, const RefusedRow& row) { return out << row.name; }

class RefusedSetting : public SimLine, public ::testing::WithParamInterface<RefusedRow> {};

TEST_P(RefusedSetting, FailsWithEinvalAndKeepsTheLastAcceptedBlock) {
    SimDevice dev = Attach(7);
    HANDLE h = OpenCom(7);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(h, &dcb));
    dcb.BaudRate = 19200;
    ASSERT_TRUE(SetCommState(h, &dcb));
    // Steering must follow the accepted 19200 block: RefusesAll would otherwise refuse that one
    // too and stop the test early.
    GetParam().steer(dev);

    DCB bad = dcb;
    GetParam().change(bad);
    EXPECT_FALSE(SetCommState(h, &bad));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
    EXPECT_EQ(dev.LastDcb().BaudRate, 19200u);
    EXPECT_EQ(dev.LastDcb().ByteSize, 8);
    // The refused call counts as well: one accepted, one refused.
    EXPECT_EQ(dev.SetCommStateCalls(), 2);
    DCB now{};
    EXPECT_TRUE(GetCommState(h, &now));
    EXPECT_EQ(now.BaudRate, 19200u);
}

INSTANTIATE_TEST_SUITE_P(Rows, RefusedSetting, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedRow>& i) {
                             // GoogleTest allows only letters, digits and underscores here, and
                             // each name must be unique.
                             return std::string(i.param.name);
                         });

TEST_F(SimLine, DetachAllClosesAndForgets) {
    SimDevice dev = Attach(8);
    HANDLE h = OpenCom(8);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(dev.IsOpen());
    DetachAll();
    EXPECT_FALSE(CloseHandle(h));
    // COM8 is no longer simulated: the device map's /dev/ttyS7 (or OVIK_COM8) is tried instead.
    unsetenv("OVIK_COM8");
    // A path that cannot exist keeps the test from opening a real serial port of the machine, and
    // makes the error predictable.
    setenv("OVIK_COM8", "/nonexistent/ttyX", 1);
    EXPECT_EQ(OpenCom(8), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
    unsetenv("OVIK_COM8");
}

}  // namespace
