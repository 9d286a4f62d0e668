// Line settings on the simulated line: rate codes and rates, character format, flow-control
// modes, DTR and RTS switched on again, and refused settings kept in the port's block.
#include <functional>
#include <ostream>

#include "sim_fixture.h"

namespace {

// Drives the rate, format and flow-control calls against a simulated device and checks the
// settings block that the device accepted last. Every test opens port 0, makes its calls and then
// reads the block, the escape requests or the call counts back from the device. Three tables run
// one test body over many rows; the other cases stand alone. The base fixture closes the port
// afterwards and resets line requests and defaults, so a test may leave its settings changed.
class LineSettings : public SimLine {};

// The value goes to SioBaud as it is; the rate is what the device's block must hold afterwards.
struct BaudRow {
    int value;
    plat::DWORD rate;
};
std::ostream& operator<<(std::ostream& os, const BaudRow& r) { return os << "value " << r.value; }

class BaudValues : public SimLine, public ::testing::WithParamInterface<BaudRow> {};

TEST_P(BaudValues, SelectCodeOrRate) {
    pt::SimDevice d = Open(0);
    EXPECT_EQ(1, SioBaud(0, GetParam().value));
    EXPECT_EQ(GetParam().rate, d.LastDcb().BaudRate);
}

// Values 0 to 9 select a rate by code, and from 10 upwards the value is the rate itself: 9 gives
// 115200, but 10 gives 10.
INSTANTIATE_TEST_SUITE_P(
    LineSettings, BaudValues,
    ::testing::Values(BaudRow{0, 110}, BaudRow{1, 300}, BaudRow{2, 1200}, BaudRow{3, 2400},
                      BaudRow{4, 4800}, BaudRow{5, 9600}, BaudRow{6, 19200}, BaudRow{7, 38400},
                      BaudRow{8, 57600}, BaudRow{9, 115200}, BaudRow{10, 10},
                      BaudRow{2400, 2400}, BaudRow{230400, 230400}),
    [](const ::testing::TestParamInfo<BaudRow>& info) {
        return "Value" + std::to_string(info.param.value);
    });

TEST_F(LineSettings, RefusedRateReturnsZero) {
    pt::SimDevice d = Open(0);
    d.RefuseBaud(4800);
    EXPECT_EQ(0, SioBaud(0, 4));
    // Code 4 means 4800, the rate refused here, so the device still holds the 19200 it got when it
    // was opened.
    EXPECT_EQ(19200u, d.LastDcb().BaudRate);
    EXPECT_EQ(WinErrorAtStart(), SioWinError(nullptr, 0));
}

// As an unsigned rate, -1 becomes 0xFFFFFFFF, so it is neither a code nor an argument error.
TEST_F(LineSettings, NegativeValueIsAVeryLargeRate) {
    pt::SimDevice d = Open(0);
    d.RefuseBaud(0xFFFFFFFFu);
    int calls = d.SetCommStateCalls();
    EXPECT_EQ(0, SioBaud(0, -1));
    // One more call shows that the rate reached the device and was refused there, not by a range
    // check in the library.
    EXPECT_EQ(calls + 1, d.SetCommStateCalls());
}

TEST_F(LineSettings, ParmsSetTheCharacterFormat) {
    pt::SimDevice d = Open(0);
    // SioParms returns 0 here and also when the device refuses the block, so only the block shows
    // whether the format was taken.
    EXPECT_EQ(0, SioParms(0, SIO_EVEN_PARITY, SIO_ONE_STOP_BIT, 7));
    EXPECT_EQ(plat::EVENPARITY, d.LastDcb().Parity);
    EXPECT_EQ(plat::ONESTOPBIT, d.LastDcb().StopBits);
    EXPECT_EQ(7, d.LastDcb().ByteSize);
    // Only the low eight bits of each argument count: 8 + 512 is 520, which is stored as 8.
    EXPECT_EQ(0, SioParms(0, SIO_ODD_PARITY + 256, SIO_TWO_STOP_BITS, 8 + 512));
    EXPECT_EQ(plat::ODDPARITY, d.LastDcb().Parity);
    EXPECT_EQ(plat::TWOSTOPBITS, d.LastDcb().StopBits);
    EXPECT_EQ(8, d.LastDcb().ByteSize);
    EXPECT_EQ(19200u, d.LastDcb().BaudRate);
}

// A flow letter with the values expected in fOutxCtsFlow, fRtsControl, fOutX and fInX.
struct FlowRow {
    int letter;
    unsigned ctsFlow;
    unsigned rtsControl;
    unsigned outX;
    unsigned inX;
};
std::ostream& operator<<(std::ostream& os, const FlowRow& r) { return os << "letter " << r.letter; }

class FlowModes : public SimLine, public ::testing::WithParamInterface<FlowRow> {};

TEST_P(FlowModes, SetTheFourFlowFields) {
    const FlowRow& row = GetParam();
    // A receive queue of 400 gives limits of 400 / 4 = 100, which differ from the usual 128, so a
    // mode change that reset them would show below.
    pt::SimDevice d = Open(0, 400);
    // From a different mode first, so that every field has to change.
    SioFlow(0, row.letter == 'H' ? 'S' : 'H');
    EXPECT_EQ(0, SioFlow(0, row.letter));
    plat::DCB dcb = d.LastDcb();
    EXPECT_EQ(row.ctsFlow, dcb.fOutxCtsFlow);
    EXPECT_EQ(row.rtsControl, dcb.fRtsControl);
    EXPECT_EQ(row.outX, dcb.fOutX);
    EXPECT_EQ(row.inX, dcb.fInX);
    // The rest stays as the open left it.
    EXPECT_EQ(0u, dcb.fOutxDsrFlow);
    EXPECT_EQ(plat::DTR_CONTROL_DISABLE, dcb.fDtrControl);
    EXPECT_EQ(1u, dcb.fTXContinueOnXoff);
    EXPECT_EQ(0x11, dcb.XonChar);
    EXPECT_EQ(0x13, dcb.XoffChar);
    EXPECT_EQ(100, dcb.XonLim);
    EXPECT_EQ(100, dcb.XoffLim);
}

INSTANTIATE_TEST_SUITE_P(
    LineSettings, FlowModes,
    ::testing::Values(FlowRow{'H', 1, plat::RTS_CONTROL_HANDSHAKE, 0, 0},
                      FlowRow{'S', 0, plat::RTS_CONTROL_DISABLE, 1, 1},
                      FlowRow{'N', 0, plat::RTS_CONTROL_DISABLE, 0, 0},
                      FlowRow{'S' + 256, 0, plat::RTS_CONTROL_DISABLE, 1, 1}),
    [](const ::testing::TestParamInfo<FlowRow>& info) {
        // The name uses the low byte, so 'S' and 'S' + 256 would both be called S; the suffix
        // keeps them apart, because test names within a suite must be unique.
        return std::string(1, static_cast<char>(info.param.letter & 0xFF)) +
               (info.param.letter > 0xFF ? "HighBits" : "");
    });

TEST_F(LineSettings, UnknownFlowLetterHandsOverTheUnchangedBlock) {
    pt::SimDevice d = Open(0);
    SioFlow(0, 'S');
    int calls = d.SetCommStateCalls();
    // Letters are case-sensitive: 'h' selects no mode, yet the block still goes to the device
    // once, with the fields of 'S' in it.
    EXPECT_EQ(0, SioFlow(0, 'h'));
    EXPECT_EQ(calls + 1, d.SetCommStateCalls());
    EXPECT_EQ(1u, d.LastDcb().fOutX);
    EXPECT_EQ(1u, d.LastDcb().fInX);
}

// Which operations bring back the lines that the caller switched on, and in what order.
struct AgainRow {
    const char* name;
    std::function<int()> change;
    // True if the operation requests the recorded lines again once its block is accepted.
    bool switchesOn;
};
std::ostream& operator<<(std::ostream& os, const AgainRow& r) { return os << r.name; }

class LinesOnAgain : public SimLine, public ::testing::WithParamInterface<AgainRow> {};

TEST_P(LinesOnAgain, AfterAnAcceptedBlock) {
    pt::SimDevice d = Open(0);
    // Opening the port already sends an escape, so only the entries beyond this count belong to
    // the change.
    size_t before = d.Escapes().size();
    GetParam().change();
    EXPECT_EQ(before, d.Escapes().size()) << "no line was requested";

    SioDTR(0, 'S');
    before = d.Escapes().size();
    GetParam().change();
    std::vector<plat::DWORD> esc = d.Escapes();
    std::vector<plat::DWORD> added(esc.begin() + before, esc.end());
    // Stays empty through all the stages for a row that does not switch lines on.
    std::vector<plat::DWORD> expected;
    if (GetParam().switchesOn) expected = {plat::SETDTR};
    EXPECT_EQ(expected, added);

    SioRTS(0, 'S');
    before = d.Escapes().size();
    GetParam().change();
    esc = d.Escapes();
    added.assign(esc.begin() + before, esc.end());
    // DTR comes back before RTS.
    if (GetParam().switchesOn) expected = {plat::SETDTR, plat::SETRTS};
    EXPECT_EQ(expected, added);

    SioDTR(0, 'C');
    before = d.Escapes().size();
    GetParam().change();
    esc = d.Escapes();
    added.assign(esc.begin() + before, esc.end());
    // A line that was cleared is dropped from the record, so RTS comes back alone.
    if (GetParam().switchesOn) expected = {plat::SETRTS};
    EXPECT_EQ(expected, added);
}

// Only SioBaud leaves the lines alone. An unknown flow letter counts as a change, since its block
// is handed over and accepted too.
INSTANTIATE_TEST_SUITE_P(
    LineSettings, LinesOnAgain,
    ::testing::Values(AgainRow{"SioBaud", [] { return SioBaud(0, 5); }, false},
                      AgainRow{"SioParms", [] { return SioParms(0, 0, 0, 8); }, true},
                      AgainRow{"SioFlowS", [] { return SioFlow(0, 'S'); }, true},
                      AgainRow{"SioFlowUnknown", [] { return SioFlow(0, 'X'); }, true}),
    [](const ::testing::TestParamInfo<AgainRow>& info) { return std::string(info.param.name); });

TEST_F(LineSettings, RefusedSettingsStayInTheBlockForTheNextAcceptedOne) {
    pt::SimDevice d = Open(0);
    // With DTR on record, a wrongly repeated request would show up as a new escape.
    SioDTR(0, 'S');
    d.RefuseAllSettings(true);
    size_t escapes = d.Escapes().size();
    EXPECT_EQ(0, SioBaud(0, SIO_BAUD9600));
    EXPECT_EQ(0, SioParms(0, SIO_EVEN_PARITY, SIO_TWO_STOP_BITS, 7));
    EXPECT_EQ(0, SioFlow(0, 'S'));
    // Refused: no line is switched on again, and no system error is recorded.
    EXPECT_EQ(escapes, d.Escapes().size());
    EXPECT_EQ(WinErrorAtStart(), SioWinError(nullptr, 0));
    EXPECT_EQ(19200u, d.LastDcb().BaudRate);

    d.RefuseAllSettings(false);
    // The letter 'X' changes no flow field, so this single call delivers the rate, format and flow
    // mode refused above.
    EXPECT_EQ(0, SioFlow(0, 'X'));
    plat::DCB dcb = d.LastDcb();
    EXPECT_EQ(9600u, dcb.BaudRate);
    EXPECT_EQ(plat::EVENPARITY, dcb.Parity);
    EXPECT_EQ(plat::TWOSTOPBITS, dcb.StopBits);
    EXPECT_EQ(7, dcb.ByteSize);
    EXPECT_EQ(1u, dcb.fOutX);
    EXPECT_EQ(1u, dcb.fInX);
}

TEST_F(LineSettings, ChangesDoNotOutliveTheOpening) {
    pt::SimDevice d = Open(0);
    SioBaud(0, SIO_BAUD2400);
    SioParms(0, SIO_ODD_PARITY, SIO_ONE_STOP_BIT, 7);
    SioFlow(0, 'H');
    EXPECT_EQ(1, SioDone(0));
    // The device is still attached, so the port is reset directly; the block is built from the
    // defaults again.
    ASSERT_EQ(0, SioReset(0, 512, 512));
    plat::DCB dcb = d.LastDcb();
    EXPECT_EQ(19200u, dcb.BaudRate);
    EXPECT_EQ(plat::NOPARITY, dcb.Parity);
    EXPECT_EQ(8, dcb.ByteSize);
    EXPECT_EQ(0u, dcb.fOutxCtsFlow);
    EXPECT_EQ(plat::RTS_CONTROL_DISABLE, dcb.fRtsControl);
}

}  // namespace
