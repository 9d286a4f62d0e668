// Diagnostics on the simulated line and the virtual clock: the system's code and text of the
// latest failure, the version query, the clock, the debug entry and the UART register read.
#include <cstring>
#include <ostream>

#include "sim_fixture.h"

namespace {

class Diagnostics : public SimLine {};

// The platform's own text for a code, as the library is expected to hand it on.
std::string SystemText(plat::DWORD code) {
    char text[512] = {};
    plat::FormatMessageA(plat::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code,
                         plat::LANG_SYSTEM_DEFAULT, text, sizeof text, nullptr);
    return text;
}

TEST_F(Diagnostics, WinErrorGivesCodeAndTextOfTheLatestFailure) {
    Attach(0);
    pt::FailNth(pt::Op::CreateFile, 1, 2);
    ASSERT_EQ(SIO_WIN32_ERROR, SioReset(0, 512, 512));
    char buffer[256];
    std::memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(2, SioWinError(buffer, sizeof buffer));
    std::string text = SystemText(2);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text, std::string(buffer));

    // A later success changes nothing; a later failure replaces the code.
    ASSERT_EQ(0, SioReset(0, 512, 512));
    EXPECT_EQ(2, SioWinError(nullptr, 0));
    pt::FailNth(pt::Op::WriteFile, 1, 5);
    EXPECT_EQ(SIO_WIN32_ERROR, SioPutc(0, 'x'));
    EXPECT_EQ(5, SioWinError(buffer, sizeof buffer));
    EXPECT_EQ(SystemText(5), std::string(buffer));
}

TEST_F(Diagnostics, WinErrorCutsTheTextToTheBuffer) {
    Attach(0);
    pt::FailNth(pt::Op::CreateFile, 1, 2);
    ASSERT_EQ(SIO_WIN32_ERROR, SioReset(0, 512, 512));
    std::string text = SystemText(2);
    ASSERT_GT(text.size(), 4u);

    char buffer[8];
    std::memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(2, SioWinError(buffer, 5));
    EXPECT_EQ(text.substr(0, 4), std::string(buffer));
    EXPECT_EQ('Z', buffer[5]);

    std::memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(2, SioWinError(buffer, 1));
    EXPECT_EQ('\0', buffer[0]);
    EXPECT_EQ('Z', buffer[1]);

    std::memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(2, SioWinError(buffer, 0));
    EXPECT_EQ(2, SioWinError(buffer, -4));
    EXPECT_EQ('Z', buffer[0]);
}

struct InfoRow {
    int letter;
    int result;
};
std::ostream& operator<<(std::ostream& os, const InfoRow& r) { return os << "letter " << r.letter; }

class InfoQueries : public SimLine, public ::testing::WithParamInterface<InfoRow> {};

TEST_P(InfoQueries, AnswerByLetter) { EXPECT_EQ(GetParam().result, SioInfo(GetParam().letter)); }

INSTANTIATE_TEST_SUITE_P(Diagnostics, InfoQueries,
                         ::testing::Values(InfoRow{'V', 0x23}, InfoRow{'3', 0x23},
                                           InfoRow{'I', 1}, InfoRow{'V' + 256, 35},
                                           InfoRow{'v', -1}, InfoRow{'i', -1}, InfoRow{0, -1},
                                           InfoRow{'X', -1}, InfoRow{-1, -1}),
                         [](const ::testing::TestParamInfo<InfoRow>& info) {
                             int v = info.param.letter;
                             return (v < 0 ? "LetterMinus" : "Letter") + std::to_string(v < 0 ? -v : v);
                         });

TEST_F(Diagnostics, TimerReadsTheTickCount) {
    pt::UseVirtualClock(12345);
    EXPECT_EQ(12345, SioTimer());
    pt::AdvanceClock(250);
    EXPECT_EQ(12595, SioTimer());
    // The count wraps after 2^32 ms; the result carries the same 32 bits.
    pt::UseVirtualClock(0xFFFFFFF0u);
    EXPECT_EQ(static_cast<int>(0xFFFFFFF0u), SioTimer());
    pt::AdvanceClock(0x20);
    EXPECT_EQ(0x10, SioTimer());
    pt::UseRealClock();
}

TEST_F(Diagnostics, DebugDoesNothing) {
    for (int value : {0, 1, -1, 0x7FFFFFFF}) EXPECT_EQ(0, SioDebug(value));
}

TEST_F(Diagnostics, ReadChecksThePortFirst) {
    EXPECT_EQ(SIO_BAD_PORT_ID, SioRead(16, 0));
    EXPECT_EQ(SIO_BAD_PORT_ID, SioRead(-1, 0));
    EXPECT_EQ(SIO_PORT_NOT_OPEN, SioRead(4, 0));
    EXPECT_EQ(SIO_PORT_NOT_OPEN, SioRead(0, 0));
    Open(4);
    EXPECT_EQ(SIO_BAD_PORT_ID, SioRead(4, 0));
    Open(15);
    EXPECT_EQ(SIO_BAD_PORT_ID, SioRead(15, 5));
}

// The byte at the address, as a reader in the system's place gives it: the low byte of the
// address, so that the address read shows; address 0x2FD is refused.
int FakeIoPort(unsigned address) { return address == 0x2FD ? -13 : static_cast<int>(address & 0xFF) ^ 0x80; }

TEST_F(Diagnostics, ReadGivesTheRegisterOfThePortsUartOrTheSystemsRefusal) {
    pt::SetIoPortReader(FakeIoPort);
    Open(0);
    Open(1);
    Open(3);
    EXPECT_EQ(0xFD ^ 0x80, SioRead(0, 5));  // 0x3F8 + 5
    EXPECT_EQ(0xEE ^ 0x80, SioRead(3, 6));  // 0x2E8 + 6
    EXPECT_EQ(0xF8 ^ 0x80, SioRead(0, 0));
    EXPECT_EQ(SIO_WIN32_ERROR, SioRead(1, 5));  // 0x2F8 + 5
    EXPECT_EQ(13, SioWinError(nullptr, 0));
}

}  // namespace
