// OVIK32 over a kernel pseudo-terminal: the library opens the slave as COM1 through the device
// map, and the test is the peer on the master side. The line settings are read back from the
// master, which reports the slave's termios.
//
// A pseudo-terminal passes bytes on asynchronously, so every wait here polls with short sleeps
// under a generous limit; nothing asserts how fast it goes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <sys/file.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "line_tap.h"
#include "ovik32.h"
#include "platform_api.h"
#include "platform_testing.h"

namespace {

using Clock = std::chrono::steady_clock;
const auto kPatience = std::chrono::seconds(3);

class PtyPort : public ::testing::Test {
protected:
    void SetUp() override {
        int slave = -1;
        char name[128] = {};
        ASSERT_EQ(0, openpty(&master_, &slave, name, nullptr, nullptr));
        // Only the library keeps the slave open, as a real port would be.
        close(slave);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        slavePath_ = name;
        setenv("OVIK_COM1", name, 1);
    }

    void TearDown() override {
        if (SioGetc(0) != SIO_PORT_NOT_OPEN) {
            SioUnGetc(0, 0);
            SioDone(0);
        }
        unsetenv("OVIK_COM1");
        close(master_);
    }

    termios SlaveTermios() const {
        termios t;
        std::memset(&t, 0, sizeof t);
        EXPECT_EQ(0, tcgetattr(master_, &t));
        return t;
    }

    void PeerWrite(const std::string& bytes) {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(master_, bytes.data(), bytes.size()));
    }

    // What the peer has received, once n bytes are there or the patience runs out.
    std::string PeerRead(size_t n) {
        std::string got;
        auto until = Clock::now() + kPatience;
        while (got.size() < n && Clock::now() < until) {
            char buffer[256];
            ssize_t r = read(master_, buffer, sizeof buffer);
            if (r > 0) {
                got.append(buffer, static_cast<size_t>(r));
            } else {
                pollfd p = {master_, POLLIN, 0};
                poll(&p, 1, 10);
            }
        }
        return got;
    }

    // Whatever the peer receives within the given time.
    std::string PeerReadFor(std::chrono::milliseconds span) {
        std::string got;
        auto until = Clock::now() + span;
        while (Clock::now() < until) {
            char buffer[256];
            ssize_t r = read(master_, buffer, sizeof buffer);
            if (r > 0) got.append(buffer, static_cast<size_t>(r));
            else std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return got;
    }

    // Polls SioRxQue until n bytes wait: a pseudo-terminal may show 0 for a few milliseconds.
    int WaitRxQue(int port, int n) {
        int count = SioRxQue(port);
        auto until = Clock::now() + kPatience;
        while (count < n && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            count = SioRxQue(port);
        }
        return count;
    }

    // A second pseudo-terminal mapped as COM2; its master (non-blocking), or -1.
    static int MapSecondPort() {
        int master = -1, slave = -1;
        char name[128] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return -1;
        close(slave);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        setenv("OVIK_COM2", name, 1);
        return master;
    }

    int master_ = -1;
    std::string slavePath_;
};

TEST_F(PtyPort, ResetGivesARawLineAt19200EightNoneOne) {
    ASSERT_EQ(0, SioReset(0, 512, 512));
    termios t = SlaveTermios();
    EXPECT_EQ(static_cast<speed_t>(B19200), cfgetospeed(&t));
    EXPECT_EQ(static_cast<tcflag_t>(CS8), t.c_cflag & CSIZE);
    EXPECT_EQ(0u, t.c_cflag & (PARENB | CSTOPB | CRTSCTS));
    EXPECT_EQ(0u, t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP));
    EXPECT_EQ(0u, t.c_oflag & OPOST);
    EXPECT_EQ(0u, t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_EQ(1, SioDone(0));
    EXPECT_EQ(SIO_PORT_NOT_OPEN, SioDone(0));
}

TEST_F(PtyPort, SecondResetIsRefusedAndTheFirstOpeningStays) {
    ASSERT_EQ(0, SioReset(0, 512, 512));
    EXPECT_EQ(SIO_WIN32_ERROR, SioReset(0, 512, 512));
    EXPECT_EQ(EBUSY, SioWinError(nullptr, 0));
    EXPECT_EQ(0, SioPutc(0, 'k'));
    EXPECT_EQ("k", PeerRead(1));
    EXPECT_EQ(1, SioDone(0));
    EXPECT_EQ(SIO_PORT_NOT_OPEN, SioDone(0));
}

TEST_F(PtyPort, MissingDeviceKeepsTheSystemsCode) {
    setenv("OVIK_COM2", "/nonexistent/ovik-pty-test", 1);
    EXPECT_EQ(SIO_WIN32_ERROR, SioReset(1, 512, 512));
    char text[128];
    EXPECT_EQ(ENOENT, SioWinError(text, sizeof text));
    EXPECT_NE('\0', text[0]);
    EXPECT_EQ(SIO_PORT_NOT_OPEN, SioGetc(1));
    // A later success does not clear the code.
    ASSERT_EQ(0, SioReset(0, 512, 512));
    EXPECT_EQ(ENOENT, SioWinError(nullptr, 0));
    unsetenv("OVIK_COM2");
}

TEST_F(PtyPort, CharactersAndBlocksGoOutUnchanged) {
    ASSERT_EQ(0, SioReset(0, 512, 512));
    EXPECT_EQ(0, SioPutc(0, 'A'));
    EXPECT_EQ(0, SioPutc(0, 0x1FF));
    const char block[] = {'x', '\0', '\r', '\n', 'y'};
    EXPECT_EQ(5, SioPuts(0, block, 5));
    EXPECT_EQ(std::string("A\xFFx\0\r\ny", 7), PeerRead(7));
}

TEST_F(PtyPort, CharactersAndBlocksComeInUnchanged) {
    ASSERT_EQ(0, SioReset(0, 512, 512));
    EXPECT_EQ(SIO_NO_DATA, SioGetc(0));
    PeerWrite(std::string("\xFF\x80\0\r", 4));
    ASSERT_EQ(4, WaitRxQue(0, 4));
    EXPECT_EQ(255, SioGetc(0));
    EXPECT_EQ(128, SioGetc(0));
    EXPECT_EQ(0, SioGetc(0));
    EXPECT_EQ('\r', SioGetc(0));
    EXPECT_EQ(SIO_NO_DATA, SioGetc(0));

    PeerWrite("block of text\r\n");
    ASSERT_EQ(15, WaitRxQue(0, 15));
    char buffer[64];
    EXPECT_EQ(15, SioGets(0, buffer, sizeof buffer));
    EXPECT_EQ("block of text\r\n", std::string(buffer, 15));
    EXPECT_EQ(0, SioGets(0, buffer, sizeof buffer));
}

TEST_F(PtyPort, PushedBackCharacterComesFirstAndAlone) {
    ASSERT_EQ(0, SioReset(0, 512, 512));
    EXPECT_EQ(0, SioUnGetc(0, 'A'));
    EXPECT_EQ(0, SioRxQue(0));
    PeerWrite("0123456789");
    ASSERT_EQ(10, WaitRxQue(0, 10));
    char buffer[64];
    EXPECT_EQ(1, SioGets(0, buffer, sizeof buffer));
    EXPECT_EQ('A', buffer[0]);
    EXPECT_EQ(10, SioGets(0, buffer, sizeof buffer));
    EXPECT_EQ("0123456789", std::string(buffer, 10));

    SioUnGetc(0, 'B');
    EXPECT_EQ('B', SioGetc(0));
    EXPECT_EQ(SIO_NO_DATA, SioGetc(0));
}

TEST_F(PtyPort, RxClearEmptiesWhatWaits) {
    ASSERT_EQ(0, SioReset(0, 512, 512));
    PeerWrite(std::string(40, 'q'));
    ASSERT_EQ(40, WaitRxQue(0, 40));
    SioUnGetc(0, 'A');
    EXPECT_EQ(0, SioRxClear(0));
    EXPECT_EQ(0, SioRxQue(0));
    EXPECT_EQ(SIO_NO_DATA, SioGetc(0));
}

TEST_F(PtyPort, ModemLinesOfAPseudoTerminalReadAsOff) {
    ASSERT_EQ(0, SioReset(0, 512, 512));
    EXPECT_EQ(0, SioCTS(0));
    EXPECT_EQ(0, SioDSR(0));
    EXPECT_EQ(0, SioRI(0));
    EXPECT_EQ(0, SioDCD(0));
    // The request is remembered whatever the device makes of it.
    SioDTR(0, 'S');
    EXPECT_EQ(1, SioDTR(0, 'R'));
    SioDTR(0, 'C');
}

struct BaudRow {
    const char* name;
    int value;
    speed_t speed;
};
std::ostream& operator<<(std::ostream& os, const BaudRow& r) { return os << r.name; }

class PtyBaud : public PtyPort, public ::testing::WithParamInterface<BaudRow> {};

TEST_P(PtyBaud, ShowsInTheTermios) {
    ASSERT_EQ(0, SioReset(0, 512, 512));
    EXPECT_EQ(1, SioBaud(0, GetParam().value));
    termios t = SlaveTermios();
    EXPECT_EQ(GetParam().speed, cfgetospeed(&t));
    EXPECT_EQ(GetParam().speed, cfgetispeed(&t));
}

INSTANTIATE_TEST_SUITE_P(
    Pty, PtyBaud,
    ::testing::Values(BaudRow{"Code0", SIO_BAUD110, B110}, BaudRow{"Code5", SIO_BAUD9600, B9600},
                      BaudRow{"Code7", SIO_BAUD38400, B38400},
                      BaudRow{"Code9", SIO_BAUD115200, B115200},
                      BaudRow{"Rate2400", 2400, B2400}, BaudRow{"Rate57600", 57600, B57600},
                      BaudRow{"Rate230400", 230400, B230400}),
    [](const ::testing::TestParamInfo<BaudRow>& info) { return std::string(info.param.name); });

struct ParmsRow {
    const char* name;
    int parity, stopBits, wordLength;
    tcflag_t bits;  // of CSIZE | PARENB | CSTOPB
};
std::ostream& operator<<(std::ostream& os, const ParmsRow& r) { return os << r.name; }

class PtyParms : public PtyPort, public ::testing::WithParamInterface<ParmsRow> {};

TEST_P(PtyParms, ShowInTheTermios) {
    const ParmsRow& row = GetParam();
    ASSERT_EQ(0, SioReset(0, 512, 512));
    EXPECT_EQ(0, SioParms(0, row.parity, row.stopBits, row.wordLength));
    termios t = SlaveTermios();
    EXPECT_EQ(row.bits, t.c_cflag & (CSIZE | PARENB | CSTOPB));
    EXPECT_EQ(static_cast<speed_t>(B19200), cfgetospeed(&t));
}

// The kernel's pseudo-terminal keeps 8 data bits and drops parity whatever it is asked, so only
// the stop bits show there; parity and word length are shown on the simulated line.
INSTANTIATE_TEST_SUITE_P(
    Pty, PtyParms,
    ::testing::Values(ParmsRow{"None8Two", SIO_NO_PARITY, SIO_TWO_STOP_BITS, 8, CS8 | CSTOPB},
                      ParmsRow{"None8One", SIO_NO_PARITY, SIO_ONE_STOP_BIT, 8, CS8}),
    [](const ::testing::TestParamInfo<ParmsRow>& info) { return std::string(info.param.name); });

struct FlowRow {
    int letter;
    tcflag_t cflag;  // of CRTSCTS
    tcflag_t iflag;  // of IXON | IXOFF
};
std::ostream& operator<<(std::ostream& os, const FlowRow& r) { return os << "letter " << r.letter; }

class PtyFlow : public PtyPort, public ::testing::WithParamInterface<FlowRow> {};

TEST_P(PtyFlow, ShowsInTheTermios) {
    ASSERT_EQ(0, SioReset(0, 512, 512));
    SioFlow(0, GetParam().letter == 'H' ? 'S' : 'H');
    EXPECT_EQ(0, SioFlow(0, GetParam().letter));
    termios t = SlaveTermios();
    EXPECT_EQ(GetParam().cflag, t.c_cflag & CRTSCTS);
    EXPECT_EQ(GetParam().iflag, t.c_iflag & (IXON | IXOFF));
}

INSTANTIATE_TEST_SUITE_P(Pty, PtyFlow,
                         ::testing::Values(FlowRow{'H', CRTSCTS, 0},
                                           FlowRow{'S', 0, IXON | IXOFF}, FlowRow{'N', 0, 0}),
                         [](const ::testing::TestParamInfo<FlowRow>& info) {
                             return std::string(1, static_cast<char>(info.param.letter));
                         });

TEST_F(PtyPort, SoftwareFlowHoldsOutputFromXoffToXon) {
    ASSERT_EQ(0, SioReset(0, 512, 512));
    ASSERT_EQ(0, SioFlow(0, 'S'));
    EXPECT_EQ(0, SioPutc(0, 'a'));
    EXPECT_EQ("a", PeerRead(1));

    PeerWrite("\x13");
    // The XOFF is taken by the line discipline, never handed to the reader.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(0, SioRxQue(0));

    // The write waits while output is held, so it runs beside the peer.
    int result = -999;
    std::atomic<bool> returned{false};
    std::thread writer([&] {
        result = SioPuts(0, "held", 4);
        returned = true;
    });
    std::string early = PeerReadFor(std::chrono::milliseconds(300));
    bool returnedWhileHeld = returned;
    PeerWrite("\x11");
    std::string late = PeerRead(4 - early.size());
    writer.join();
    EXPECT_FALSE(returnedWhileHeld);  // a write has no time-out: it lasts while output is held
    EXPECT_EQ("", early);
    EXPECT_EQ("held", early + late);
    EXPECT_EQ(4, result);
    EXPECT_EQ(SIO_NO_DATA, SioGetc(0));
}

TEST_F(PtyPort, SecondResetAfterTheMapChangedOpensNothing) {
    ASSERT_EQ(0, SioReset(0, 512, 512));
    int otherMaster = -1, otherSlave = -1;
    char other[128] = {};
    ASSERT_EQ(0, openpty(&otherMaster, &otherSlave, other, nullptr, nullptr));
    close(otherSlave);
    setenv("OVIK_COM1", other, 1);  // COM1 now names another device
    EXPECT_EQ(SIO_WIN32_ERROR, SioReset(0, 512, 512));
    EXPECT_EQ(EBUSY, SioWinError(nullptr, 0));
    // The other device was not opened: nobody holds its lock.
    int probe = open(other, O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(probe, 0);
    EXPECT_EQ(0, flock(probe, LOCK_EX | LOCK_NB));
    close(probe);
    // The first device is still the port's, and SioDone gives it back.
    EXPECT_EQ(0, SioPutc(0, 'k'));
    EXPECT_EQ("k", PeerRead(1));
    EXPECT_EQ(1, SioDone(0));
    probe = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(probe, 0);
    EXPECT_EQ(0, flock(probe, LOCK_EX | LOCK_NB));
    close(probe);
    close(otherMaster);
}

TEST_F(PtyPort, BytesWrittenBeforeAForkArriveOnceAndTheChildsArriveToo) {
    ASSERT_EQ(0, SioReset(0, 512, 512));
    EXPECT_EQ(6, SioPuts(0, "parent", 6));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int rc = SioPutc(0, '+');
        exit(rc == 0 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_EQ(0, status);
    EXPECT_EQ("parent+", PeerRead(7));
    EXPECT_EQ("", PeerReadFor(std::chrono::milliseconds(200)));
}

// With COM1 held by its peer's XOFF and a thread blocked writing to it, nothing else waits:
// no operation on COM2, no fork, and on COM1 itself none but a write (the held write goes
// out once the peer lets it).
struct HeldRow {
    const char* name;
    int (*run)();
    // SioDone of the held port: run with no writer on it, since one port is used by one
    // thread at a time.
    bool closesTheHeldPort = false;
};
std::ostream& operator<<(std::ostream& os, const HeldRow& r) { return os << r.name; }

class HeldPort : public PtyPort, public ::testing::WithParamInterface<HeldRow> {};

TEST_P(HeldPort, OtherOperationsReturnAtOnce) {
    int master2 = MapSecondPort();
    ASSERT_GE(master2, 0);
    ASSERT_EQ(0, SioReset(0, 512, 512));
    ASSERT_EQ(0, SioReset(1, 512, 512));
    ASSERT_EQ(0, SioFlow(0, 'S'));
    PeerWrite("\x13");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the XOFF is taken
    std::atomic<bool> writerDone{false};
    std::thread writer;
    if (!GetParam().closesTheHeldPort) {
        writer = std::thread([&] {
            SioPutc(0, 'w');
            writerDone = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_FALSE(writerDone) << "COM1 is not held";
    }

    auto call = std::async(std::launch::async, GetParam().run);
    bool returned = call.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    EXPECT_TRUE(returned) << GetParam().name << " waited while COM1 was held";

    PeerWrite("\x11");  // let the writer go
    if (writer.joinable()) writer.join();
    if (!returned) {
        // A hung call would hang the test too; nothing more can be checked.
        std::fflush(nullptr);
        std::_Exit(1);
    }
    if (!GetParam().closesTheHeldPort) {
        EXPECT_EQ("w", PeerRead(1));
    }
    SioDone(1);
    unsetenv("OVIK_COM2");
    close(master2);
}

int ForkAndExit() {
    pid_t child = fork();
    if (child == 0) {
        SioPutc(1, 'c');
        exit(0);  // the exit path runs too
    }
    int status = -1;
    return waitpid(child, &status, 0) == child && status == 0 ? 0 : -1;
}

INSTANTIATE_TEST_SUITE_P(
    Operations, HeldPort,
    ::testing::Values(HeldRow{"PutcOther", [] { return SioPutc(1, 'x'); }},
                      HeldRow{"PutsOther", [] { return SioPuts(1, "xyz", 3); }},
                      HeldRow{"GetcOther", [] { return SioGetc(1); }},
                      HeldRow{"TxQueOther", [] { return SioTxQue(1); }},
                      HeldRow{"BaudOther", [] { return SioBaud(1, 9600); }},
                      HeldRow{"FlowOther", [] { return SioFlow(1, 'N'); }},
                      HeldRow{"TxClearOther", [] { return SioTxClear(1); }},
                      HeldRow{"DoneAndResetOther", [] { return SioDone(1) + SioReset(1, 512, 512); }},
                      HeldRow{"Fork", ForkAndExit},
                      HeldRow{"TxQueHeld", [] { return SioTxQue(0); }},
                      HeldRow{"RxClearHeld", [] { return SioRxClear(0); }},
                      HeldRow{"TxClearHeld", [] { return SioTxClear(0); }},
                      HeldRow{"BaudHeld", [] { return SioBaud(0, 9600); }},
                      HeldRow{"FlowOffHeld", [] { return SioFlow(0, 'N'); }},
                      HeldRow{"DoneHeld", [] { return SioDone(0); }, true}),
    [](const ::testing::TestParamInfo<HeldRow>& info) { return std::string(info.param.name); });

// Two threads, each with its own port, write 200,000 bytes a character at a time and poll
// their input as they go; each peer receives its stream whole and in order.
TEST_F(PtyPort, TwoThreadsOnTwoPortsKeepTheirStreamsWhole) {
    const size_t kBytes = 200000;
    int master2 = MapSecondPort();
    ASSERT_GE(master2, 0);
    ASSERT_EQ(0, SioReset(0, 512, 512));
    ASSERT_EQ(0, SioReset(1, 512, 512));
    auto pattern = [](int port, size_t i) {
        return static_cast<char>((i * (port == 0 ? 7 : 13) + i / 251) & 0xFF);
    };
    std::atomic<int> failures{0};
    auto writer = [&](int port) {
        for (size_t i = 0; i < kBytes; ++i) {
            if (SioPutc(port, pattern(port, i)) != 0) ++failures;
            if (i % 97 == 0 && (SioGetc(port) != SIO_NO_DATA || SioRxQue(port) != 0)) ++failures;
        }
    };
    std::string received[2];
    auto reader = [&](int port) {
        int fd = port == 0 ? master_ : master2;
        auto until = Clock::now() + std::chrono::seconds(60);
        char buffer[4096];
        while (received[port].size() < kBytes && Clock::now() < until) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            ssize_t r = read(fd, buffer, sizeof buffer);
            if (r > 0) received[port].append(buffer, static_cast<size_t>(r));
        }
    };
    std::thread r0(reader, 0), r1(reader, 1), w0(writer, 0), w1(writer, 1);
    w0.join();
    w1.join();
    r0.join();
    r1.join();
    EXPECT_EQ(0, failures.load());
    for (int port = 0; port < 2; ++port) {
        ASSERT_EQ(kBytes, received[port].size()) << "COM" << port + 1;
        size_t same = 0;
        while (same < kBytes && received[port][same] == pattern(port, same)) ++same;
        EXPECT_EQ(kBytes, same) << "COM" << port + 1 << " differs first at byte " << same;
    }
    EXPECT_EQ(1, SioDone(1));
    unsetenv("OVIK_COM2");
    close(master2);
}

// A block's characters go in and out through the port's fast path, which keeps every effect of
// the calls it stands for: the push-back first, the interrupt, an armed fault, the tap and the
// call counts, the thread that used the port last (its waits see the port), and a closed port,
// also once another port has the device's place. Nothing is lost or reordered on the way.
TEST_F(PtyPort, FastCharactersKeepEveryEffectOfTheCalls) {
    using plat::testing::Calls;
    using plat::testing::Op;
    ASSERT_EQ(0, SioReset(0, 512, 512));
    ASSERT_EQ(0, SioFlow(0, 'N'));
    std::string sent;
    for (int i = 0; i < 3000; ++i) sent += static_cast<char>(i * 7 + i / 256);
    PeerWrite(sent);
    ASSERT_EQ(3000, WaitRxQue(0, 3000));
    std::string got;
    auto take = [&](int n) {
        for (int i = 0; i < n; ++i) {
            int c = SioGetc(0);
            if (c < 0) return c;
            got += static_cast<char>(c);
        }
        return 0;
    };
    int counts = Calls(Op::ClearCommError), reads = Calls(Op::ReadFile);
    ASSERT_EQ(0, take(500));
    EXPECT_EQ(500, Calls(Op::ClearCommError) - counts);
    EXPECT_EQ(500, Calls(Op::ReadFile) - reads);

    ASSERT_EQ(0, SioUnGetc(0, 0x1FF));
    EXPECT_EQ(0xFF, SioGetc(0));
    volatile sig_atomic_t interrupted = 0;
    plat::SetInterruptFlag(&interrupted);
    ASSERT_EQ(0, take(5));
    interrupted = 1;  // as a signal handler sets it
    EXPECT_EQ(SIO_WIN32_ERROR, SioGetc(0));
    plat::SetInterruptFlag(nullptr);
    plat::testing::FailNth(Op::ReadFile, 1, EIO);
    EXPECT_EQ(SIO_WIN32_ERROR, SioGetc(0));
    plat::testing::ClearFaults();
    static std::string tapped;
    tapped.clear();
    plat::SetLineTap([](void*, plat::TapDirection d, const uint8_t* b, size_t n) {
        if (d == plat::TapDirection::In) tapped.append(reinterpret_cast<const char*>(b), n);
    }, nullptr);
    ASSERT_EQ(0, take(100));
    plat::SetLineTap(nullptr, nullptr);
    EXPECT_EQ(sent.substr(505, 100), tapped);

    // Another thread takes a few, or only looks at a modem line: either way the port is its own
    // (its waits see it, this thread's do not) until this thread uses it again.
    for (bool takes : {true, false}) {
        std::thread other([&] { takes ? take(10) : SioCTS(0); });
        other.join();
        EXPECT_FALSE(plat::WaitForInput(20)) << takes;
        ASSERT_EQ(0, take(1));
        EXPECT_TRUE(plat::WaitForInput(20)) << takes;
    }
    for (int c = SioGetc(0); c >= 0; c = SioGetc(0)) got += static_cast<char>(c);
    EXPECT_EQ(sent, got);

    // Written inside a step: gathered, counted, tapped, and refused while a fault is armed.
    plat::BeginGather();
    int writes = Calls(Op::WriteFile);
    for (char c : std::string("abcd")) EXPECT_EQ(0, SioPutc(0, c));
    EXPECT_EQ(4, Calls(Op::WriteFile) - writes);
    plat::testing::FailNth(Op::WriteFile, 1, EIO);
    EXPECT_EQ(SIO_WIN32_ERROR, SioPutc(0, 'x'));
    plat::testing::ClearFaults();
    tapped.clear();
    plat::SetLineTap([](void*, plat::TapDirection d, const uint8_t* b, size_t n) {
        if (d == plat::TapDirection::Out) tapped.append(reinterpret_cast<const char*>(b), n);
    }, nullptr);
    EXPECT_EQ(0, SioPutc(0, 'e'));
    plat::SetLineTap(nullptr, nullptr);
    EXPECT_EQ("e", tapped);
    plat::EndGather();
    EXPECT_EQ("abcde", PeerRead(5));

    // Closed, and its device's place taken by another port with input waiting.
    PeerWrite("zz");
    ASSERT_EQ(2, WaitRxQue(0, 2));
    EXPECT_EQ('z', SioGetc(0));
    EXPECT_EQ(1, SioDone(0));
    EXPECT_EQ(SIO_PORT_NOT_OPEN, SioGetc(0));
    EXPECT_EQ(SIO_PORT_NOT_OPEN, SioPutc(0, 'y'));
    int master2 = MapSecondPort();
    ASSERT_GE(master2, 0);
    ASSERT_EQ(0, SioReset(1, 512, 512));
    ASSERT_EQ(3, write(master2, "123", 3));
    ASSERT_EQ(3, WaitRxQue(1, 3));
    EXPECT_EQ('1', SioGetc(1));
    EXPECT_EQ(SIO_PORT_NOT_OPEN, SioGetc(0));
    plat::BeginGather();
    EXPECT_EQ(0, SioPutc(1, 'q'));
    EXPECT_EQ(SIO_PORT_NOT_OPEN, SioPutc(0, 'y'));
    plat::EndGather();
    EXPECT_EQ('2', SioGetc(1));
    SioDone(1);
    unsetenv("OVIK_COM2");
    close(master2);
}

}  // namespace
