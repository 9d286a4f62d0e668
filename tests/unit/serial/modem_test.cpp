// Modem lines on the simulated line: DTR and RTS requests and their memory, break, the input
// lines with their bit values, and the line-error flags reported once.
#include <functional>
#include <ostream>

#include "sim_fixture.h"

namespace {

// Checks the modem-line calls of an open port against the simulated device: reading the four input
// lines, requesting DTR and RTS, sending a break, and fetching line errors. The library keeps its
// own record of the DTR and RTS requests, which the letter 'R' reads back, so tests compare that
// record with the real state of the device. Faults are armed for a single system call to show what
// a refusal returns and what it leaves behind. A table covers which calls use up a pending line
// error.
class Modem : public SimLine {};

struct InputLine {
    const char* name;
    plat::DWORD bit;
    // All four reading functions share this signature, so one loop can call them through the
    // table.
    int (*read)(int);
};

const InputLine InputLines[] = {
    {"SioCTS", plat::MS_CTS_ON, SioCTS},
    {"SioDSR", plat::MS_DSR_ON, SioDSR},
    {"SioRI", plat::MS_RING_ON, SioRI},
    {"SioDCD", plat::MS_RLSD_ON, SioDCD},
};

TEST_F(Modem, InputLinesReadAsTheirOwnBitValue) {
    pt::SimDevice d = Open(0);
    d.SetModemLines(plat::MS_CTS_ON | plat::MS_DSR_ON | plat::MS_RING_ON | plat::MS_RLSD_ON);
    for (const InputLine& line : InputLines) {
        SCOPED_TRACE(line.name);
        // With all lines on, each function must return its own bit and not the whole status word.
        EXPECT_EQ(static_cast<int>(line.bit), line.read(0));
    }
    // Each line is switched on alone and read through all four functions, so a function that tests
    // the wrong bit fails.
    for (const InputLine& on : InputLines) {
        d.SetModemLines(on.bit);
        for (const InputLine& line : InputLines) {
            SCOPED_TRACE(std::string(on.name) + " on, reading " + line.name);
            EXPECT_EQ(line.bit == on.bit ? static_cast<int>(line.bit) : 0, line.read(0));
        }
    }
    d.SetModemLines(plat::MS_CTS_ON);
    // Pins the number that callers see, independently of the platform constant.
    EXPECT_EQ(16, SioCTS(0));
    d.SetModemLines(0);
    for (const InputLine& line : InputLines) EXPECT_EQ(0, line.read(0));
}

TEST_F(Modem, RefusedStatusQueryReadsAsAllLinesOff) {
    pt::SimDevice d = Open(0);
    d.SetModemLines(plat::MS_CTS_ON | plat::MS_DSR_ON | plat::MS_RING_ON | plat::MS_RLSD_ON);
    for (const InputLine& line : InputLines) {
        SCOPED_TRACE(line.name);
        // The fault hits one call only, so it is armed again for each line.
        pt::FailNth(pt::Op::GetCommModemStatus, 1, 25);
        EXPECT_EQ(0, line.read(0));
    }
    // The result 0 is the same as for a line that is off, and the system error gives no hint
    // either.
    EXPECT_EQ(WinErrorAtStart(), SioWinError(nullptr, 0));
}

// 'S' and 'C' return 1 when carried out. 'R' returns the record, which is 0 or 1 for DTR but 0 or
// 2 for RTS.
TEST_F(Modem, DtrAndRtsRequestsAreRecordedAndCarriedOut) {
    pt::SimDevice d = Open(0);
    EXPECT_EQ(1, SioDTR(0, 'S'));
    EXPECT_TRUE(d.Dtr());
    EXPECT_EQ(1, SioDTR(0, 'R'));
    EXPECT_EQ(0, SioRTS(0, 'R'));
    EXPECT_EQ(1, SioRTS(0, 'S'));
    EXPECT_TRUE(d.Rts());
    EXPECT_EQ(2, SioRTS(0, 'R'));
    EXPECT_EQ(1, SioDTR(0, 'C'));
    EXPECT_FALSE(d.Dtr());
    EXPECT_EQ(0, SioDTR(0, 'R'));
    EXPECT_EQ(2, SioRTS(0, 'R'));
    EXPECT_EQ(1, SioRTS(0, 'C'));
    EXPECT_FALSE(d.Rts());
    // The first entry comes from the opening; the 'R' queries add none.
    EXPECT_EQ((std::vector<plat::DWORD>{plat::RESETDEV, plat::SETDTR, plat::SETRTS, plat::CLRDTR,
                                        plat::CLRRTS}),
              d.Escapes());
}

TEST_F(Modem, OnlyTheLowEightBitsOfALetterCount) {
    pt::SimDevice d = Open(0);
    EXPECT_EQ(1, SioDTR(0, 'S' + 256));
    // 'R' is 0x52, so the sum is 0x7F52 and its low byte is 'R' again.
    EXPECT_EQ(1, SioDTR(0, 'R' + 0x7F00));
    EXPECT_EQ(1, SioBrkSig(0, 'A' + 512));
    EXPECT_TRUE(d.BreakOn());
}

TEST_F(Modem, UnknownLettersAreOutOfRange) {
    pt::SimDevice d = Open(0);
    size_t escapes = d.Escapes().size();
    // Lower-case letters are refused, and so is 'D', which is valid for SioBrkSig only.
    for (int letter : {int('s'), int('c'), int('r'), int('X'), int('D'), 0}) {
        EXPECT_EQ(SIO_RANGE, SioDTR(0, letter));
        EXPECT_EQ(SIO_RANGE, SioRTS(0, letter));
    }
    for (int letter : {int('a'), int('c'), int('d'), int('S'), int('R'), 0})
        EXPECT_EQ(SIO_RANGE, SioBrkSig(0, letter));
    EXPECT_EQ(escapes, d.Escapes().size());
    // A rejected letter must leave the record as it was, here with DTR never requested.
    EXPECT_EQ(0, SioDTR(0, 'R'));
    EXPECT_FALSE(d.BreakOn());
}

TEST_F(Modem, ClosedPortComesBeforeTheLetter) {
    // 'X' would give SIO_RANGE on an open port, so it shows that the port is checked first.
    for (int letter : {'S', 'C', 'R', 'X'}) {
        EXPECT_EQ(SIO_PORT_NOT_OPEN, SioDTR(0, letter));
        EXPECT_EQ(SIO_PORT_NOT_OPEN, SioRTS(0, letter));
        EXPECT_EQ(SIO_PORT_NOT_OPEN, SioBrkSig(0, letter));
    }
}

TEST_F(Modem, RefusedLineRequestStillChangesTheRecord) {
    Open(0);
    pt::FailNth(pt::Op::EscapeCommFunction, 1, 25);
    EXPECT_EQ(0, SioDTR(0, 'S'));
    // The record says on although the device refused; it holds what was asked for, not the state
    // of the line.
    EXPECT_EQ(1, SioDTR(0, 'R'));
    EXPECT_EQ(1, SioRTS(0, 'S'));
    // Armed only now, so that the 'S' request for RTS above goes through and there is something to
    // clear.
    pt::FailNth(pt::Op::EscapeCommFunction, 1, 25);
    EXPECT_EQ(0, SioRTS(0, 'C'));
    EXPECT_EQ(0, SioRTS(0, 'R'));
    EXPECT_EQ(WinErrorAtStart(), SioWinError(nullptr, 0));
}

TEST_F(Modem, LineRequestsOutliveCloseAndReopen) {
    Open(1);
    SioDTR(1, 'S');
    SioRTS(1, 'S');
    EXPECT_EQ(1, SioDone(1));
    // A closed port does not reveal its record, but the record survives until the next opening.
    EXPECT_EQ(SIO_PORT_NOT_OPEN, SioDTR(1, 'R'));
    EXPECT_EQ(0, SioReset(1, 512, 512));
    EXPECT_EQ(1, SioDTR(1, 'R'));
    EXPECT_EQ(2, SioRTS(1, 'R'));
}

TEST_F(Modem, BreakStartsAndEnds) {
    pt::SimDevice d = Open(0);
    EXPECT_EQ(1, SioBrkSig(0, 'A'));
    EXPECT_TRUE(d.BreakOn());
    // 'D' returns 0 and leaves the break as it is, whether on or off.
    EXPECT_EQ(0, SioBrkSig(0, 'D'));
    EXPECT_TRUE(d.BreakOn());
    EXPECT_EQ(1, SioBrkSig(0, 'C'));
    EXPECT_FALSE(d.BreakOn());
    EXPECT_EQ(0, SioBrkSig(0, 'D'));
    EXPECT_FALSE(d.BreakOn());
}

TEST_F(Modem, RefusedBreakIsReportedAsZero) {
    pt::SimDevice d = Open(0);
    pt::FailNth(pt::Op::SetCommBreak, 1, 25);
    EXPECT_EQ(0, SioBrkSig(0, 'A'));
    EXPECT_FALSE(d.BreakOn());
    pt::FailNth(pt::Op::ClearCommBreak, 1, 25);
    EXPECT_EQ(0, SioBrkSig(0, 'C'));
    EXPECT_EQ(WinErrorAtStart(), SioWinError(nullptr, 0));
}

// A framing error, something done before SioStatus, and what two SioStatus calls then report.
struct StatusRow {
    const char* name;
    std::function<void()> between;
    int mask;
    int first;
    int second;
};
std::ostream& operator<<(std::ostream& os, const StatusRow& r) { return os << r.name; }

class ErrorFlags : public SimLine, public ::testing::WithParamInterface<StatusRow> {};

TEST_P(ErrorFlags, AreReportedAtMostOnce) {
    const StatusRow& row = GetParam();
    pt::SimDevice d = Open(0);
    d.InjectErrors(plat::CE_FRAME);
    row.between();
    EXPECT_EQ(row.first, SioStatus(0, row.mask));
    // The full mask brings out whatever the first call left pending.
    EXPECT_EQ(row.second, SioStatus(0, 0xFFFF));
}

// The mask only selects what is returned; flags outside it are cleared as well. Queue and read
// calls use the flags up, while a refused query leaves them for the next call.
INSTANTIATE_TEST_SUITE_P(
    Modem, ErrorFlags,
    ::testing::Values(
        StatusRow{"FramingOnce", [] {}, 0xFFFF, SIO_CE_FRAME, 0},
        StatusRow{"MaskSelects", [] {}, SIO_CE_FRAME | SIO_CE_BREAK, SIO_CE_FRAME, 0},
        StatusRow{"MaskZeroStillClears", [] {}, 0, 0, 0},
        StatusRow{"OtherMaskStillClears", [] {}, SIO_CE_OVERRUN, 0, 0},
        StatusRow{"GetcDiscards", [] { SioGetc(0); }, 0xFFFF, 0, 0},
        StatusRow{"RxQueDiscards", [] { SioRxQue(0); }, 0xFFFF, 0, 0},
        StatusRow{"TxQueDiscards", [] { SioTxQue(0); }, 0xFFFF, 0, 0},
        StatusRow{"GetcOfPushBackKeeps",
                  [] {
                      // SioGetc takes the pushed-back character without using up the flags, unlike
                      // a read from an empty port.
                      SioUnGetc(0, 'A');
                      SioGetc(0);
                  },
                  0xFFFF, SIO_CE_FRAME, 0},
        StatusRow{"RefusedQueryReportsNone",
                  [] { pt::FailNth(pt::Op::ClearCommError, 1, 25); }, 0xFFFF, 0, SIO_CE_FRAME}),
    [](const ::testing::TestParamInfo<StatusRow>& info) { return std::string(info.param.name); });

TEST_F(Modem, SeveralErrorFlagsComeTogether) {
    pt::SimDevice d = Open(0);
    d.InjectErrors(plat::CE_FRAME | plat::CE_RXPARITY | plat::CE_BREAK);
    EXPECT_EQ(SIO_CE_FRAME | SIO_CE_RXPARITY | SIO_CE_BREAK, SioStatus(0, 0xFFFF));
}

}  // namespace
