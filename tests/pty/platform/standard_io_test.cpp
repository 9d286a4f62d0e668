// The platform's line of standard input and output (the device "-"): each case runs in a child
// process whose descriptors 0 and 1 are a pipe pair or a pseudo-terminal, with this process as
// the peer. Bytes both ways, exact reads, modem lines of a pipe, one open at a time, the end of
// input reported at once and never waited for, and a terminal's settings kept, changed only on
// request and given back at the close.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "platform.h"

namespace {

using namespace plat;

// A check inside the child: on failure it says what and where, and the child exits 1.
#define CHILD_CHECK(cond)                                                         \
    do {                                                                          \
        if (!(cond)) {                                                            \
            std::fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            _exit(1);                                                             \
        }                                                                         \
    } while (0)

HANDLE OpenLine() {
    return CreateFileA("-", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_NO_BUFFERING, nullptr);
}

// Runs body in a child whose standard input is in and standard output is out; the child's exit
// status (0: every check held).
int InChild(int in, int out, const std::function<void()>& body, const std::function<void()>& peer) {
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(out, 1);
        body();
        _exit(0);
    }
    peer();
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// What the peer reads from fd within ms milliseconds, or until want bytes have come.
std::string PeerReads(int fd, size_t want, int ms) {
    std::string got;
    char buf[256];
    for (int spent = 0; spent < ms && got.size() < want; spent += 10) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            ssize_t k = read(fd, buf, sizeof buf);
            if (k > 0) got.append(buf, static_cast<size_t>(k));
        }
    }
    return got;
}

DWORD InQueue(HANDLE h) {
    DWORD errors = 0;
    COMSTAT stat{};
    return ClearCommError(h, &errors, &stat) ? stat.cbInQue : 0;
}

// Polls the input count until it reaches want (the peer's bytes are in the pipe by then).
DWORD InQueueOf(HANDLE h, DWORD want) {
    DWORD n = 0;
    for (int i = 0; i < 300 && (n = InQueue(h)) < want; i++) usleep(10000);
    return n;
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class StandardIoPipes : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pipe(toLine), 0);
        ASSERT_EQ(pipe(fromLine), 0);
    }
    void TearDown() override {
        for (int fd : {toLine[0], toLine[1], fromLine[0], fromLine[1]})
            if (fd >= 0) close(fd);
    }
    // The child's ends; the peer keeps toLine[1] and fromLine[0].
    int Run(const std::function<void()>& body, const std::function<void()>& peer) {
        return InChild(toLine[0], fromLine[1], [&] {
            close(toLine[1]);
            close(fromLine[0]);
            body();
        }, peer);
    }
    int toLine[2] = {-1, -1}, fromLine[2] = {-1, -1};
};

TEST_F(StandardIoPipes, BytesCrossExactlyAsAskedAndModemLinesReadOff) {
    int rc = Run(
        [] {
            HANDLE h = OpenLine();
            CHILD_CHECK(h != INVALID_HANDLE_VALUE);
            CHILD_CHECK(OpenLine() == INVALID_HANDLE_VALUE);  // one line per process
            CHILD_CHECK(GetLastError() == static_cast<DWORD>(EBUSY));
            DWORD lines = 0xFF;
            CHILD_CHECK(!GetCommModemStatus(h, &lines));
            CHILD_CHECK(lines == 0);
            DCB dcb{};
            dcb.DCBlength = sizeof dcb;
            CHILD_CHECK(GetCommState(h, &dcb));
            dcb.BaudRate = 57600;
            CHILD_CHECK(SetCommState(h, &dcb));  // a pipe keeps the block, nothing more
            CHILD_CHECK(EscapeCommFunction(h, RESETDEV));
            CHILD_CHECK(!EscapeCommFunction(h, SETDTR));

            double cpu = CpuSeconds();
            CHILD_CHECK(!WaitForInput(300));  // nothing comes: the whole time, asleep
            CHILD_CHECK(CpuSeconds() - cpu < 0.1);
            CHILD_CHECK(WaitForInput(10000));  // the peer's "hello"
            CHILD_CHECK(InQueueOf(h, 5) == 5);
            char buf[8] = {};
            DWORD n = 0;
            CHILD_CHECK(ReadFile(h, buf, 3, &n, nullptr) && n == 3);
            CHILD_CHECK(std::memcmp(buf, "hel", 3) == 0);
            CHILD_CHECK(InQueue(h) == 2);  // nothing read ahead of what was asked
            CHILD_CHECK(ReadFile(h, buf, 8, &n, nullptr) && n == 2);
            CHILD_CHECK(WriteFile(h, "abc", 3, &n, nullptr) && n == 3);
            CHILD_CHECK(CloseHandle(h));
            CHILD_CHECK(fcntl(0, F_GETFL) >= 0 && fcntl(1, F_GETFL) >= 0);  // still open
            CHILD_CHECK((fcntl(0, F_GETFL) & O_NONBLOCK) == 0);             // given back
        },
        [this] {
            usleep(400000);
            ASSERT_EQ(write(toLine[1], "hello", 5), 5);
            EXPECT_EQ(PeerReads(fromLine[0], 3, 10000), "abc");
        });
    EXPECT_EQ(rc, 0);
}

TEST_F(StandardIoPipes, TheEndOfInputIsReportedAtOnceAndNeverWaitedFor) {
    int rc = Run(
        [] {
            HANDLE h = OpenLine();
            CHILD_CHECK(h != INVALID_HANDLE_VALUE);
            CHILD_CHECK(InQueueOf(h, 1) == 1);  // the 'x'
            char c = 0;
            DWORD n = 0;
            CHILD_CHECK(ReadFile(h, &c, 1, &n, nullptr) && n == 1 && c == 'x');
            usleep(100000);  // the peer has closed its end by now
            CHILD_CHECK(InQueue(h) == 1);  // the end waits to be read
            CHILD_CHECK(!ReadFile(h, &c, 1, &n, nullptr));
            CHILD_CHECK(GetLastError() == static_cast<DWORD>(EPIPE));
            CHILD_CHECK(WaitForInput(60000));  // at once: the next read reports the end
            CHILD_CHECK(!ReadFile(h, &c, 1, &n, nullptr));
            CHILD_CHECK(CloseHandle(h));
        },
        [this] {
            ASSERT_EQ(write(toLine[1], "x", 1), 1);
            close(toLine[1]);
            toLine[1] = -1;
        });
    EXPECT_EQ(rc, 0);
}

TEST(StandardIoTerminal, KeepsItsSettingsChangesWhatIsAskedAndGivesThemBack) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios cooked{};
    ASSERT_EQ(tcgetattr(slave, &cooked), 0);
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_oflag |= OPOST;
    cooked.c_cflag |= CRTSCTS;
    cfsetispeed(&cooked, B9600);
    cfsetospeed(&cooked, B9600);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &cooked), 0);
    ASSERT_EQ(tcgetattr(slave, &cooked), 0);
    int rc = InChild(slave, slave, [&] {
        HANDLE h = OpenLine();
        CHILD_CHECK(h != INVALID_HANDLE_VALUE);
        termios t{};
        CHILD_CHECK(tcgetattr(0, &t) == 0);
        CHILD_CHECK((t.c_lflag & (ICANON | ECHO | ISIG)) == 0);  // bytes pass unseen
        CHILD_CHECK((t.c_oflag & OPOST) == 0);
        CHILD_CHECK(cfgetospeed(&t) == B9600 && (t.c_cflag & CRTSCTS));

        // The library's standard state at the open: the terminal's own settings go into it.
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        CHILD_CHECK(GetCommState(h, &dcb));
        dcb.BaudRate = 19200;
        dcb.fOutxCtsFlow = 0;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        CHILD_CHECK(SetCommState(h, &dcb));
        CHILD_CHECK(dcb.BaudRate == 9600 && dcb.fOutxCtsFlow == 1);
        CHILD_CHECK(tcgetattr(0, &t) == 0 && cfgetospeed(&t) == B9600 && (t.c_cflag & CRTSCTS));

        // A later change is applied, and only to what it changes.
        dcb.BaudRate = 57600;
        CHILD_CHECK(SetCommState(h, &dcb));
        CHILD_CHECK(tcgetattr(0, &t) == 0 && cfgetospeed(&t) == B57600 && (t.c_cflag & CRTSCTS));
        DWORD n = 0;
        CHILD_CHECK(WriteFile(h, "\n", 1, &n, nullptr));  // not turned into CR LF
        CHILD_CHECK(CloseHandle(h));
    }, [&] { EXPECT_EQ(PeerReads(master, 1, 5000), "\n"); });
    EXPECT_EQ(rc, 0);
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_iflag, cooked.c_iflag);
    EXPECT_EQ(after.c_oflag, cooked.c_oflag);
    EXPECT_EQ(after.c_lflag, cooked.c_lflag);
    EXPECT_EQ(after.c_cflag, cooked.c_cflag);
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
    close(master);
    close(slave);
}

}  // namespace
