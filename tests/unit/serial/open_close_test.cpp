// Opening and closing a port on the simulated line: the standard line after SioReset, the
// flow-control limits, the defaults of port -1, bad and closed ports, and every way SioReset
// can fail half-way while the port stays open for SioDone.
#include <climits>
#include <functional>
#include <ostream>

#include "sim_fixture.h"

namespace {

// Opens and closes ports on simulated devices and checks what the device and the caller see at
// each stage. SioReset opens the device, builds the settings block from the system's values and
// the library's defaults, then sets events and time-outs; SioDone restores the time-outs and
// closes. The tests cover a full success, a refusal at each step, and the port checks that come
// before any work. One rule runs through the failures: a refused open leaves the port closed, but
// a refusal at a later step leaves it open, so SioDone is still needed.
class OpenClose : public SimLine {};

TEST_F(OpenClose, ResetGivesTheStandardLine) {
    pt::SimDevice d = Attach(0);
    // The device starts from settings unlike the standard line in every field, so that the
    // fields SioReset sets and those it keeps both show.
    plat::DCB start{};
    start.DCBlength = sizeof start;
    start.BaudRate = 2400;
    start.ByteSize = 7;
    start.Parity = plat::EVENPARITY;
    start.StopBits = plat::TWOSTOPBITS;
    start.fBinary = 0;
    start.fParity = 1;
    start.fOutxCtsFlow = 1;
    start.fOutxDsrFlow = 1;
    start.fDtrControl = plat::DTR_CONTROL_HANDSHAKE;
    start.fDsrSensitivity = 1;
    start.fTXContinueOnXoff = 0;
    start.fOutX = 1;
    start.fInX = 1;
    start.fErrorChar = 1;
    start.fNull = 1;
    start.fRtsControl = plat::RTS_CONTROL_TOGGLE;
    start.fAbortOnError = 1;
    start.XonChar = 0x21;
    start.XoffChar = 0x23;
    start.XonLim = 7;
    start.XoffLim = 9;
    start.ErrorChar = '?';
    start.EofChar = 0x1A;
    start.EvtChar = '~';
    // SioReset reads the settings back from the device, so these values are its starting point.
    d.SetDcb(start);
    ASSERT_EQ(0, SioReset(0, 512, 512));
    plat::DCB dcb = d.LastDcb();
    // The size of the DCB structure in bytes, as Win32 lays it out.
    EXPECT_EQ(28u, dcb.DCBlength);
    EXPECT_EQ(19200u, dcb.BaudRate);
    EXPECT_EQ(8, dcb.ByteSize);
    EXPECT_EQ(plat::NOPARITY, dcb.Parity);
    EXPECT_EQ(plat::ONESTOPBIT, dcb.StopBits);
    EXPECT_EQ(1u, dcb.fBinary);
    EXPECT_EQ(0u, dcb.fOutxCtsFlow);
    EXPECT_EQ(0u, dcb.fOutxDsrFlow);
    EXPECT_EQ(plat::DTR_CONTROL_DISABLE, dcb.fDtrControl);
    EXPECT_EQ(0u, dcb.fDsrSensitivity);
    EXPECT_EQ(1u, dcb.fTXContinueOnXoff);
    EXPECT_EQ(0u, dcb.fOutX);
    EXPECT_EQ(0u, dcb.fInX);
    EXPECT_EQ(0u, dcb.fNull);
    EXPECT_EQ(plat::RTS_CONTROL_DISABLE, dcb.fRtsControl);
    EXPECT_EQ(0u, dcb.fAbortOnError);
    EXPECT_EQ(0x11, dcb.XonChar);
    EXPECT_EQ(0x13, dcb.XoffChar);
    // A quarter of the receive queue: 512 / 4 = 128.
    EXPECT_EQ(128, dcb.XonLim);
    EXPECT_EQ(128, dcb.XoffLim);
    // Other fields keep the system's values.
    EXPECT_EQ(1u, dcb.fParity);
    EXPECT_EQ(1u, dcb.fErrorChar);
    EXPECT_EQ('?', dcb.ErrorChar);
    EXPECT_EQ(0x1A, dcb.EofChar);
    EXPECT_EQ('~', dcb.EvtChar);

    EXPECT_EQ(512u, d.RxQueueSize());
    EXPECT_EQ(plat::EV_RXCHAR | plat::EV_BREAK, d.EventMask());
    std::vector<plat::DWORD> escapes = d.Escapes();
    // The device reset is the only escape; no DTR or RTS request is on record, so none is
    // repeated.
    EXPECT_EQ(std::vector<plat::DWORD>{plat::RESETDEV}, escapes);
    plat::COMMTIMEOUTS t = d.Timeouts();
    // In Win32, the largest interval with both read totals at zero makes a read return at once
    // with whatever has arrived. Zero write totals mean that writes have no time-out.
    EXPECT_EQ(plat::MAXDWORD, t.ReadIntervalTimeout);
    EXPECT_EQ(0u, t.ReadTotalTimeoutMultiplier);
    EXPECT_EQ(0u, t.ReadTotalTimeoutConstant);
    EXPECT_EQ(0u, t.WriteTotalTimeoutMultiplier);
    EXPECT_EQ(0u, t.WriteTotalTimeoutConstant);
}

TEST_F(OpenClose, DoneGivesBackTheTimeoutsAndClosesOnce) {
    pt::SimDevice d = Attach(2);
    // Taken before SioReset, which replaces the time-outs with its own.
    plat::COMMTIMEOUTS before = d.Timeouts();
    ASSERT_EQ(0, SioReset(2, 512, 512));
    EXPECT_TRUE(d.IsOpen());
    EXPECT_EQ(1, SioDone(2));
    EXPECT_FALSE(d.IsOpen());
    plat::COMMTIMEOUTS after = d.Timeouts();
    EXPECT_EQ(before.ReadIntervalTimeout, after.ReadIntervalTimeout);
    EXPECT_EQ(before.ReadTotalTimeoutMultiplier, after.ReadTotalTimeoutMultiplier);
    EXPECT_EQ(before.ReadTotalTimeoutConstant, after.ReadTotalTimeoutConstant);
    EXPECT_EQ(before.WriteTotalTimeoutMultiplier, after.WriteTotalTimeoutMultiplier);
    EXPECT_EQ(before.WriteTotalTimeoutConstant, after.WriteTotalTimeoutConstant);
    // The first SioDone gave the port up, so a second one finds nothing to close.
    EXPECT_EQ(SIO_PORT_NOT_OPEN, SioDone(2));
}

// The limit is expected in both XonLim and XoffLim after opening with this receive queue size.
struct LimitRow {
    int rxQueue;
    int limit;
};
std::ostream& operator<<(std::ostream& os, const LimitRow& r) { return os << "rxQueue " << r.rxQueue; }

class FlowLimits : public SimLine, public ::testing::WithParamInterface<LimitRow> {};

TEST_P(FlowLimits, FollowTheReceiveQueueSize) {
    pt::SimDevice d = Attach(1);
    ASSERT_EQ(0, SioReset(1, GetParam().rxQueue, 512));
    EXPECT_EQ(GetParam().limit, d.LastDcb().XonLim);
    EXPECT_EQ(GetParam().limit, d.LastDcb().XoffLim);
}

// The limit is a quarter of the queue, rounded down and held at 128: 600 / 4 would be 150 but
// gives 128, 7 / 4 gives 1 and 2 / 4 gives 0.
INSTANTIATE_TEST_SUITE_P(OpenClose, FlowLimits,
                         ::testing::Values(LimitRow{600, 128}, LimitRow{513, 128},
                                           LimitRow{512, 128}, LimitRow{400, 100},
                                           LimitRow{7, 1}, LimitRow{2, 0}),
                         [](const ::testing::TestParamInfo<LimitRow>& info) {
                             return "Queue" + std::to_string(info.param.rxQueue);
                         });

TEST_F(OpenClose, DefaultsOfPortMinusOneApplyToLaterOpens) {
    pt::SimDevice open = Open(0);
    int stateCalls = open.SetCommStateCalls();
    // For port -1 success is 0, whereas setting the rate of an open port returns 1.
    EXPECT_EQ(0, SioBaud(-1, 9600));
    EXPECT_EQ(0, SioParms(-1, SIO_EVEN_PARITY, SIO_ONE_STOP_BIT, 7));
    // The open port is left as it is.
    EXPECT_EQ(stateCalls, open.SetCommStateCalls());
    EXPECT_EQ(19200u, open.LastDcb().BaudRate);

    // A port opened after the change takes the new defaults. The fixture puts the initial ones
    // back at the end, or later tests would open with 9600 and even parity.
    pt::SimDevice d = Attach(5);
    ASSERT_EQ(0, SioReset(5, 512, 512));
    EXPECT_EQ(9600u, d.LastDcb().BaudRate);
    EXPECT_EQ(plat::EVENPARITY, d.LastDcb().Parity);
    EXPECT_EQ(plat::ONESTOPBIT, d.LastDcb().StopBits);
    EXPECT_EQ(7, d.LastDcb().ByteSize);
}

TEST_F(OpenClose, DefaultRateIsARateNotACode) {
    // On an open port 5 is the code for 9600; as a default it is stored unchanged and becomes a
    // rate of 5.
    EXPECT_EQ(0, SioBaud(-1, 5));
    pt::SimDevice d = Attach(0);
    ASSERT_EQ(0, SioReset(0, 512, 512));
    EXPECT_EQ(5u, d.LastDcb().BaudRate);
}

TEST_F(OpenClose, DefaultsRejectOtherNegativePorts) {
    EXPECT_EQ(SIO_BAD_PORT_ID, SioBaud(-2, 9600));
    EXPECT_EQ(SIO_BAD_PORT_ID, SioParms(-2, 0, 0, 8));
    // SioFlow has no defaults to set, so even -1 is a bad port for it.
    EXPECT_EQ(SIO_BAD_PORT_ID, SioFlow(-1, 'N'));
}

// Every operation that takes a port, with harmless other arguments.
struct PortOp {
    const char* name;
    // Takes the port alone; the other arguments are fixed in each row, so one loop can call them
    // all.
    std::function<int(int)> call;
    bool takesMinusOne;  // SioBaud and SioParms: -1 means the defaults
};

std::vector<PortOp> PortOps() {
    // Static, so that the lambdas can use it without a capture and it still exists when they run
    // after this function has returned.
    static char buffer[8];
    return {
        {"SioBaud", [](int p) { return SioBaud(p, 5); }, true},
        {"SioBrkSig", [](int p) { return SioBrkSig(p, 'D'); }, false},
        {"SioCTS", [](int p) { return SioCTS(p); }, false},
        {"SioDCD", [](int p) { return SioDCD(p); }, false},
        {"SioDone", [](int p) { return SioDone(p); }, false},
        {"SioDSR", [](int p) { return SioDSR(p); }, false},
        {"SioDTR", [](int p) { return SioDTR(p, 'R'); }, false},
        {"SioFlow", [](int p) { return SioFlow(p, 'N'); }, false},
        {"SioGetc", [](int p) { return SioGetc(p); }, false},
        {"SioGets", [](int p) { return SioGets(p, buffer, sizeof buffer); }, false},
        {"SioParms", [](int p) { return SioParms(p, 0, 0, 8); }, true},
        {"SioPutc", [](int p) { return SioPutc(p, 'x'); }, false},
        {"SioPuts", [](int p) { return SioPuts(p, "xy", 2); }, false},
        {"SioRead", [](int p) { return SioRead(p, 0); }, false},
        {"SioRI", [](int p) { return SioRI(p); }, false},
        {"SioRTS", [](int p) { return SioRTS(p, 'R'); }, false},
        {"SioRxClear", [](int p) { return SioRxClear(p); }, false},
        {"SioRxQue", [](int p) { return SioRxQue(p); }, false},
        {"SioStatus", [](int p) { return SioStatus(p, 0xFFFF); }, false},
        {"SioTxClear", [](int p) { return SioTxClear(p); }, false},
        {"SioTxQue", [](int p) { return SioTxQue(p); }, false},
        {"SioUnGetc", [](int p) { return SioUnGetc(p, 'x'); }, false},
    };
}

TEST_F(OpenClose, BadPortNumbersComeBeforeClosedPorts) {
    for (const PortOp& op : PortOps()) {
        SCOPED_TRACE(op.name);
        // 16 is the first number past the valid range; the extremes of int catch a check that
        // overflows or tests one side only.
        for (int port : {16, 17, -2, INT_MIN, INT_MAX}) EXPECT_EQ(SIO_BAD_PORT_ID, op.call(port));
        // For SioBaud and SioParms -1 is valid and would change the defaults, so they are left out
        // here.
        if (!op.takesMinusOne) {
            EXPECT_EQ(SIO_BAD_PORT_ID, op.call(-1));
        }
        // Both ends of the valid range pass the number check and reach the check for an open port.
        for (int port : {0, 15}) EXPECT_EQ(SIO_PORT_NOT_OPEN, op.call(port));
    }
    EXPECT_EQ(SIO_BAD_PORT_ID, SioReset(16, 512, 512));
    EXPECT_EQ(SIO_BAD_PORT_ID, SioReset(-1, 512, 512));
    // A bad port number is refused before any device is opened.
    EXPECT_EQ(0, pt::Calls(pt::Op::CreateFile));
}

TEST_F(OpenClose, AllSixteenPortsOpenTheirOwnDevice) {
    std::vector<pt::SimDevice> devices;
    // All ports are open together before the first write, so a port that shared another's device
    // would show.
    for (int port = 0; port < SIO_MAX_PORTS; ++port) devices.push_back(Open(port));
    for (int port = 0; port < SIO_MAX_PORTS; ++port) {
        // Each port sends its own letter, from 'a' on port 0 to 'p' on port 15, so crossed output
        // cannot match.
        EXPECT_EQ(0, SioPutc(port, 'a' + port));
        EXPECT_EQ(std::vector<uint8_t>{static_cast<uint8_t>('a' + port)},
                  devices[port].Written());
    }
}

TEST_F(OpenClose, RefusedOpenLeavesThePortClosed) {
    // The device is there, so the refusal can only come from the armed fault.
    Attach(0);
    pt::FailNth(pt::Op::CreateFile, 1, 2);
    EXPECT_EQ(SIO_WIN32_ERROR, SioReset(0, 512, 512));
    // The caller gets the general SIO_WIN32_ERROR; the system's own code is fetched separately.
    EXPECT_EQ(2, SioWinError(nullptr, 0));
    EXPECT_EQ(SIO_PORT_NOT_OPEN, SioGetc(0));
    EXPECT_EQ(SIO_PORT_NOT_OPEN, SioDone(0));
}

TEST_F(OpenClose, UnattachedComNumberIsRefused) {
    // COM9 is not attached in this test, and its device map names no device here.
    ::setenv("OVIK_COM9", "/nonexistent/ovik-test-device", 1);
    // Port numbers start at 0 and COM numbers at 1, so port 8 is COM9.
    EXPECT_EQ(SIO_WIN32_ERROR, SioReset(8, 512, 512));
    // The exact code depends on the system, so the test only asks that one was recorded.
    EXPECT_NE(0, SioWinError(nullptr, 0));
    EXPECT_EQ(SIO_PORT_NOT_OPEN, SioDone(8));
    ::unsetenv("OVIK_COM9");
}

TEST_F(OpenClose, SecondResetOfAnOpenPortKeepsTheOpenDevice) {
    pt::SimDevice d = Open(3);
    // Both counts are taken after the first opening, so any further call by the second SioReset
    // shows.
    int opens = pt::Calls(pt::Op::CreateFile);
    int settings = d.SetCommStateCalls();
    EXPECT_EQ(SIO_WIN32_ERROR, SioReset(3, 512, 512));
    // The library reports the port as busy with a code of its own choosing, since no system call
    // has failed.
    EXPECT_EQ(static_cast<int>(plat::DEVICE_BUSY_ERROR), SioWinError(nullptr, 0));
    // Refused before anything is opened, and the open device is left as it was.
    EXPECT_EQ(opens, pt::Calls(pt::Op::CreateFile));
    EXPECT_EQ(settings, d.SetCommStateCalls());
    // The first device is still the port's: it writes there and SioDone closes it.
    EXPECT_EQ(0, SioPutc(3, 'z'));
    EXPECT_EQ(std::vector<uint8_t>{'z'}, d.Written());
    EXPECT_EQ(1, SioDone(3));
    EXPECT_FALSE(d.IsOpen());
}

TEST_F(OpenClose, RefusedCloseStillClosesThePort) {
    Open(0);
    pt::FailNth(pt::Op::CloseHandle, 1, 5);
    // The result 0 instead of 1 reports the refusal, but the port is given up all the same, so the
    // close cannot be tried again.
    EXPECT_EQ(0, SioDone(0));
    EXPECT_EQ(SIO_PORT_NOT_OPEN, SioDone(0));
    EXPECT_EQ(SIO_PORT_NOT_OPEN, SioGetc(0));
}

// A refused step after the open: SioReset stops there, the port stays open.
struct StepRow {
    const char* name;
    pt::Op failing;
    // False for the last step, where the next field is not looked at.
    bool hasNext;
    pt::Op next;  // the step after it, which must not run
};
std::ostream& operator<<(std::ostream& os, const StepRow& r) { return os << r.name; }

class FailedStep : public SimLine, public ::testing::WithParamInterface<StepRow> {};

TEST_P(FailedStep, LeavesThePortOpenForSioDone) {
    const StepRow& row = GetParam();
    pt::SimDevice d = Attach(0);
    // Armed after attaching and before SioReset, so the first such call during the opening is the
    // one that fails.
    pt::FailNth(row.failing, 1, 31);
    // Counted before the opening, so an equal count afterwards proves that SioReset stopped at the
    // failed step.
    int nextCalls = row.hasNext ? pt::Calls(row.next) : 0;
    EXPECT_EQ(SIO_WIN32_ERROR, SioReset(0, 512, 512));
    EXPECT_EQ(31, SioWinError(nullptr, 0));
    if (row.hasNext) {
        EXPECT_EQ(nextCalls, pt::Calls(row.next));
    }
    EXPECT_TRUE(d.IsOpen());
    // What SioGetc returns does not matter here, only that the port is not treated as closed.
    EXPECT_NE(SIO_PORT_NOT_OPEN, SioGetc(0));
    EXPECT_EQ(1, SioDone(0));
    EXPECT_FALSE(d.IsOpen());
}

// The rows follow the order of the steps, and each row's next step is the failing step of the row
// below. A step added or moved in SioReset needs the same change here.
INSTANTIATE_TEST_SUITE_P(
    OpenClose, FailedStep,
    ::testing::Values(
        StepRow{"GetCommTimeouts", pt::Op::GetCommTimeouts, true, pt::Op::GetCommState},
        StepRow{"GetCommState", pt::Op::GetCommState, true, pt::Op::SetCommState},
        StepRow{"SetCommState", pt::Op::SetCommState, true, pt::Op::EscapeCommFunction},
        StepRow{"ResetDevice", pt::Op::EscapeCommFunction, true, pt::Op::SetCommMask},
        StepRow{"SetCommMask", pt::Op::SetCommMask, true, pt::Op::SetCommTimeouts},
        StepRow{"SetCommTimeouts", pt::Op::SetCommTimeouts, false, pt::Op::CreateFile}),
    [](const ::testing::TestParamInfo<StepRow>& info) { return std::string(info.param.name); });

// Clearing old errors is the one step whose refusal does not stop the opening.
TEST_F(OpenClose, RefusedErrorQueryAtOpenIsIgnored) {
    Attach(0);
    pt::FailNth(pt::Op::ClearCommError, 1, 31);
    EXPECT_EQ(0, SioReset(0, 512, 512));
}

TEST_F(OpenClose, ResetClearsTheErrorsTheDeviceWasLeftWith) {
    pt::SimDevice d = Attach(0);
    d.InjectErrors(plat::CE_FRAME | plat::CE_OVERRUN);
    ASSERT_EQ(0, SioReset(0, 512, 512));
    // Without the clearing in SioReset, this would report the framing and overrun errors from
    // before the opening.
    EXPECT_EQ(0, SioStatus(0, 0xFFFF));
}

}  // namespace
