// The platform's serial device operations on a kernel pseudo-terminal mapped as a COM port:
// what a DCB becomes in termios, settings that termios cannot express, exclusive opening,
// modem status, bytes both ways, and the gathering of a step's small writes (with fork and
// threads).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "line_probe.h"
#include "line_tap.h"
#include "platform.h"
#include "platform_testing.h"

namespace {

using namespace plat;

const char* const kCom = "\\\\.\\COM9";

class PtyDevice : public ::testing::Test {
protected:
    void SetUp() override {
        plat::testing::DetachAll();
        char name[128];
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        slavePath = name;
        setenv("OVIK_COM9", name, 1);
    }
    void TearDown() override {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (master >= 0) close(master);
        close(slave);
        unsetenv("OVIK_COM9");
    }
    HANDLE Open() {
        return CreateFileA(kCom, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_NO_BUFFERING, nullptr);
    }
    LineState Line() {
        LineState s{};
        EXPECT_TRUE(ReadLineState(slave, &s));
        return s;
    }
    int master = -1, slave = -1;
    std::string slavePath;
    HANDLE h = INVALID_HANDLE_VALUE;
};

// ---- DCB -> termios --------------------------------------------------------------------------

struct MappingRow {
    const char* name;
    DWORD rate;
    BYTE byteSize, parity, stopBits;
    bool ctsFlow, rtsHandshake, outX, inX;
    // expected
    unsigned cbaud, csize, parityBits, cstopb, crtscts, ixon, ixoff;
};

std::ostream& operator<<(std::ostream& out, const MappingRow& row) { return out << row.name; }

class DcbToTermios : public PtyDevice, public ::testing::WithParamInterface<MappingRow> {};

TEST_P(DcbToTermios, SetsRawLineAsAsked) {
    const MappingRow& r = GetParam();
    h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << strerror(static_cast<int>(GetLastError()));
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(h, &dcb));
    dcb.BaudRate = r.rate;
    dcb.ByteSize = r.byteSize;
    dcb.Parity = r.parity;
    dcb.StopBits = r.stopBits;
    dcb.fOutxCtsFlow = r.ctsFlow;
    dcb.fRtsControl = r.rtsHandshake ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
    dcb.fOutX = r.outX;
    dcb.fInX = r.inX;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    ForgetLineSets();
    ASSERT_TRUE(SetCommState(h, &dcb)) << strerror(static_cast<int>(GetLastError()));

    // The character format as handed to the kernel, applied at once (never drained or
    // flushed), since a pseudo-terminal shows every format as 8N1.
    LineState handed{};
    bool applyNow = false;
    ASSERT_TRUE(LastLineSet(&handed, &applyNow));
    EXPECT_TRUE(applyNow);
    using namespace line;
    EXPECT_EQ(handed.cflag & CSIZE_, r.csize);
    EXPECT_EQ(handed.cflag & (PARENB_ | PARODD_ | CMSPAR_), r.parityBits);
    EXPECT_EQ(handed.cflag & CSTOPB_, r.cstopb);

    // Rate, flow control and raw mode as the device has them.
    LineState s = Line();
    EXPECT_EQ(s.cflag & CBAUD_, r.cbaud);
    EXPECT_EQ(s.ospeed, r.rate);
    EXPECT_EQ(s.cflag & CSTOPB_, r.cstopb);
    EXPECT_EQ(s.cflag & CRTSCTS_, r.crtscts);
    EXPECT_EQ(s.iflag & IXON_, r.ixon);
    EXPECT_EQ(s.iflag & IXOFF_, r.ixoff);
    EXPECT_EQ(s.vstart, 0x11);
    EXPECT_EQ(s.vstop, 0x13);
    // Raw in every row.
    EXPECT_EQ(s.cflag & (CLOCAL_ | CREAD_), CLOCAL_ | CREAD_);
    EXPECT_EQ(s.lflag & (ICANON_ | ECHO_ | ISIG_ | IEXTEN_), 0u);
    EXPECT_EQ(s.oflag & OPOST_, 0u);
    EXPECT_EQ(s.iflag & (ICRNL_ | ISTRIP_), 0u);

    DCB back{};
    ASSERT_TRUE(GetCommState(h, &back));
    EXPECT_EQ(back.BaudRate, r.rate);
    EXPECT_EQ(back.ByteSize, r.byteSize);
    EXPECT_EQ(back.Parity, r.parity);
    EXPECT_EQ(back.StopBits, r.stopBits);
    EXPECT_EQ(back.fOutX, r.outX ? 1u : 0u);
    EXPECT_EQ(back.fInX, r.inX ? 1u : 0u);
}

const unsigned kCS8 = 060, kCS7 = 040, kCS5 = 0;  // checked against line:: in the first row

const MappingRow kMappings[] = {
    {"Default19200_8N1", 19200, 8, NOPARITY, ONESTOPBIT, false, false, false, false,
     0000016, kCS8, 0, 0, 0, 0, 0},
    {"Bother250000", 250000, 8, NOPARITY, ONESTOPBIT, false, false, false, false,
     0010000, kCS8, 0, 0, 0, 0, 0},
    {"Even7E1_9600", 9600, 7, EVENPARITY, ONESTOPBIT, false, false, false, false,
     0000015, kCS7, 0000400, 0, 0, 0, 0},
    {"Odd8O2_115200", 115200, 8, ODDPARITY, TWOSTOPBITS, false, false, false, false,
     0010002, kCS8, 0001400, 0000100, 0, 0, 0},
    {"Even8E1_2400", 2400, 8, EVENPARITY, ONESTOPBIT, false, false, false, false,
     0000013, kCS8, 0000400, 0, 0, 0, 0},
    {"Mark", 9600, 7, MARKPARITY, ONESTOPBIT, false, false, false, false,
     0000015, kCS7, 010000001400, 0, 0, 0, 0},
    {"Space", 9600, 7, SPACEPARITY, ONESTOPBIT, false, false, false, false,
     0000015, kCS7, 010000000400, 0, 0, 0, 0},
    {"FiveBitsOneAndHalfStop", 9600, 5, NOPARITY, ONE5STOPBITS, false, false, false, false,
     0000015, kCS5, 0, 0000100, 0, 0, 0},
    {"CtsFlow", 19200, 8, NOPARITY, ONESTOPBIT, true, false, false, false,
     0000016, kCS8, 0, 0, 020000000000, 0, 0},
    {"RtsHandshake", 19200, 8, NOPARITY, ONESTOPBIT, false, true, false, false,
     0000016, kCS8, 0, 0, 020000000000, 0, 0},
    {"XonXoff", 19200, 8, NOPARITY, ONESTOPBIT, false, false, true, true,
     0000016, kCS8, 0, 0, 0, 0002000, 0010000},
};

INSTANTIATE_TEST_SUITE_P(Rows, DcbToTermios, ::testing::ValuesIn(kMappings),
                         [](const ::testing::TestParamInfo<MappingRow>& i) {
                             return std::string(i.param.name);
                         });

TEST(LineConstants, TableValuesAreTheKernels) {
    using namespace line;
    EXPECT_EQ(kCS8, CS8_);
    EXPECT_EQ(kCS7, CS7_);
    EXPECT_EQ(kCS5, CS5_);
    EXPECT_EQ(0000016u, B19200_);
    EXPECT_EQ(0000015u, B9600_);
    EXPECT_EQ(0000013u, B2400_);
    EXPECT_EQ(0010002u, B115200_);
    EXPECT_EQ(0010000u, BOTHER_);
    EXPECT_EQ(0000400u, PARENB_);
    EXPECT_EQ(0001000u, PARODD_);
    EXPECT_EQ(010000000000u, CMSPAR_);
    EXPECT_EQ(0000100u, CSTOPB_);
    EXPECT_EQ(020000000000u, CRTSCTS_);
    EXPECT_EQ(0002000u, IXON_);
    EXPECT_EQ(0010000u, IXOFF_);
}

// ---- refused settings ------------------------------------------------------------------------

struct RefusedRow {
    const char* name;
    void (*change)(DCB&);
};
std::ostream& operator<<(std::ostream& out, const RefusedRow& row) { return out << row.name; }

class RefusedOnPty : public PtyDevice, public ::testing::WithParamInterface<RefusedRow> {};

TEST_P(RefusedOnPty, LeavesTheDeviceUnchanged) {
    h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(h, &dcb));
    dcb.BaudRate = 38400;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    ASSERT_TRUE(SetCommState(h, &dcb));
    LineState before = Line();
    DCB stateBefore{};
    ASSERT_TRUE(GetCommState(h, &stateBefore));

    DCB bad = dcb;
    GetParam().change(bad);
    EXPECT_FALSE(SetCommState(h, &bad));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));

    LineState after = Line();
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
    DCB stateAfter{};
    ASSERT_TRUE(GetCommState(h, &stateAfter));
    EXPECT_EQ(memcmp(&stateBefore, &stateAfter, sizeof(DCB)), 0);
}

const RefusedRow kRefused[] = {
    {"RateZero", [](DCB& d) { d.BaudRate = 0; }},
    {"FourDataBits", [](DCB& d) { d.ByteSize = 4; }},
    {"NineDataBits", [](DCB& d) { d.ByteSize = 9; }},
    {"ParityFive", [](DCB& d) { d.Parity = 5; }},
    {"StopBitsThree", [](DCB& d) { d.StopBits = 3; }},
    {"OneAndHalfWithSevenBits", [](DCB& d) { d.ByteSize = 7; d.StopBits = ONE5STOPBITS; }},
    {"TwoStopWithFiveBits", [](DCB& d) { d.ByteSize = 5; d.StopBits = TWOSTOPBITS; }},
};

INSTANTIATE_TEST_SUITE_P(Rows, RefusedOnPty, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedRow>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(PtyDevice, KeepsWhatTermiosCannotHold) {
    h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DCB fresh{};
    ASSERT_TRUE(GetCommState(h, &fresh));
    EXPECT_EQ(fresh.DCBlength, 28u);
    EXPECT_EQ(fresh.fBinary, 1u);

    DCB dcb = fresh;
    dcb.BaudRate = 19200;
    dcb.XonLim = 100;
    dcb.XoffLim = 100;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fTXContinueOnXoff = 1;
    dcb.fAbortOnError = 0;
    dcb.EofChar = 0x1A;
    dcb.ErrorChar = '?';
    ASSERT_TRUE(SetCommState(h, &dcb));
    DCB back{};
    ASSERT_TRUE(GetCommState(h, &back));
    EXPECT_EQ(memcmp(&dcb, &back, sizeof(DCB)), 0);
}

// ---- opening ---------------------------------------------------------------------------------

TEST_F(PtyDevice, OpenIsExclusiveAlsoAgainstAnotherProcess) {
    h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBUSY));

    auto tryInChild = [&]() {
        pid_t pid = fork();
        if (pid == 0) {
            HANDLE c = Open();
            _exit(c == INVALID_HANDLE_VALUE ? (GetLastError() == EBUSY ? 1 : 2) : 0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(tryInChild(), 1);  // refused as busy
    ASSERT_TRUE(CloseHandle(h));
    h = INVALID_HANDLE_VALUE;
    EXPECT_EQ(tryInChild(), 0);  // free again once closed
}

TEST_F(PtyDevice, MissingAndNonTerminalDevicesAreRefused) {
    setenv("OVIK_COM9", "/nonexistent/tty", 1);
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
    char text[128];
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, GetLastError(), LANG_SYSTEM_DEFAULT, text,
                   sizeof text, nullptr);
    EXPECT_STREQ(text, "No such file or directory");

    setenv("OVIK_COM9", "/dev/null", 1);
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOTTY));
}

// ---- UUCP lock files --------------------------------------------------------------------------
// In a folder of the test's own, set in place of the system's lock folder.

// A process id as lock files hold it: ten characters, right-aligned, and a newline.
std::string PidText(pid_t p) {
    char text[16];
    snprintf(text, sizeof text, "%10d\n", static_cast<int>(p));
    return text;
}

class UucpLock : public PtyDevice {
protected:
    void SetUp() override {
        PtyDevice::SetUp();
        char tmpl[] = "/tmp/uucp-lock-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder = tmpl;
        plat::testing::SetUucpLockFolder(folder);
        lockFile = folder + "/LCK.." + slavePath.substr(slavePath.rfind('/') + 1);
        std::string belowDev = slavePath.substr(strlen("/dev/"));
        for (char& c : belowDev)
            if (c == '/') c = '_';
        minicomLock = folder + "/LCK.." + belowDev;
    }
    void TearDown() override {
        PtyDevice::TearDown();
        plat::testing::SetUucpLockFolder("");
        for (pid_t p : children) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
        std::string rm = "rm -rf " + folder;
        (void)!system(rm.c_str());
    }
    // A process that lives until the test ends.
    pid_t LivingProcess() {
        pid_t p = fork();
        if (p == 0) {
            pause();
            _exit(0);
        }
        children.push_back(p);
        return p;
    }
    // The id of a process that has ended.
    static pid_t DeadProcess() {
        pid_t p = fork();
        if (p == 0) _exit(0);
        waitpid(p, nullptr, 0);
        return p;
    }
    static void WriteLock(const std::string& file, const std::string& text) {
        FILE* f = fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    static std::string ReadLock(const std::string& file) {
        std::string text;
        FILE* f = fopen(file.c_str(), "r");
        if (f == nullptr) return "(none)";
        char buf[64];
        size_t n = fread(buf, 1, sizeof buf, f);
        fclose(f);
        return text.assign(buf, n);
    }
    std::string folder, lockFile;
    std::string minicomLock;  // the device's other name: its path below /dev, '/' as '_'
    std::vector<pid_t> children;
};

TEST_F(UucpLock, IsTakenWithThisProcessIdAndGivenBackAtClose) {
    h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadLock(lockFile), PidText(getpid()));  // ten characters and a newline
    EXPECT_EQ(ReadLock(folder + "/LTMP." + std::to_string(getpid())), "(none)");
    ASSERT_TRUE(CloseHandle(h));
    h = INVALID_HANDLE_VALUE;
    EXPECT_EQ(ReadLock(lockFile), "(none)");
}

// The temporary file a lock is written in, left by an earlier process that had this one's id,
// is written over: the lock is still taken, and nothing of the leftover remains.
TEST_F(UucpLock, ALeftoverTemporaryOfThisProcessIdIsWrittenOver) {
    std::string temporary = folder + "/LTMP." + std::to_string(getpid());
    WriteLock(temporary, "leftover\n");
    h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadLock(lockFile), PidText(getpid()));
    EXPECT_EQ(ReadLock(temporary), "(none)");
}

// What another program may have left: the open is refused as busy while the process lives,
// and a stale lock (its process has ended) is replaced.
struct LockRow {
    const char* name;
    bool living;
    std::string (*text)(pid_t);
};
std::ostream& operator<<(std::ostream& out, const LockRow& row) { return out << row.name; }

class UucpLockLeft : public UucpLock, public ::testing::WithParamInterface<LockRow> {};

TEST_P(UucpLockLeft, RefusesALivingOwnerAndReplacesAStaleLock) {
    const LockRow& row = GetParam();
    std::string text = row.text(row.living ? LivingProcess() : DeadProcess());
    WriteLock(lockFile, text);
    h = Open();
    if (row.living) {
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBUSY));
        EXPECT_EQ(ReadLock(lockFile), text);  // left as it was
    } else {
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(ReadLock(lockFile), PidText(getpid()));
        // The name after the replaced one is taken too, and both are given back at close.
        EXPECT_EQ(ReadLock(minicomLock), PidText(getpid()));
        ASSERT_TRUE(CloseHandle(h));
        h = INVALID_HANDLE_VALUE;
        EXPECT_EQ(ReadLock(lockFile), "(none)");
        EXPECT_EQ(ReadLock(minicomLock), "(none)");
    }
    EXPECT_EQ(ReadLock(folder + "/LTMP." + std::to_string(getpid())), "(none)");
}

std::string TenDigits(pid_t p) { return PidText(p); }
std::string Plain(pid_t p) { return std::to_string(p) + "\n"; }
std::string Binary(pid_t p) {
    int v = static_cast<int>(p);
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UucpLockLeft,
    ::testing::Values(LockRow{"living_ten_digits", true, TenDigits},
                      LockRow{"living_plain_number", true, Plain},
                      LockRow{"living_binary", true, Binary},
                      LockRow{"stale_ten_digits", false, TenDigits},
                      LockRow{"stale_binary", false, Binary}),
    [](const auto& info) { return std::string(info.param.name); });

// A link is locked under the name of the device it leads to: a program that opened the device
// by any name is seen, and links of one name in two folders are not taken for one device.
TEST_F(UucpLock, ALinkIsLockedUnderTheDevicesName) {
    std::string link = folder + "/my-port";
    ASSERT_EQ(symlink(slavePath.c_str(), link.c_str()), 0);
    setenv("OVIK_COM9", link.c_str(), 1);
    pid_t other = LivingProcess();
    WriteLock(lockFile, PidText(other));
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBUSY));

    unlink(lockFile.c_str());
    WriteLock(folder + "/LCK..my-port", PidText(other));  // another device's, by its link
    h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadLock(lockFile), PidText(getpid()));
    EXPECT_EQ(ReadLock(folder + "/LCK..my-port"), PidText(other));
    ASSERT_TRUE(CloseHandle(h));
    h = INVALID_HANDLE_VALUE;
    EXPECT_EQ(ReadLock(lockFile), "(none)");
}

// Terminal programs name a device's lock differently (picocom and cu: LCK..N for /dev/pts/N;
// minicom: LCK..pts_N): a living lock under either name makes the device busy, and an open
// takes both, giving both back at close.
TEST_F(UucpLock, EveryNameTerminalProgramsUseIsHonouredAndTaken) {
    ASSERT_NE(minicomLock.find("LCK..pts_"), std::string::npos) << minicomLock;
    pid_t other = LivingProcess();
    WriteLock(minicomLock, PidText(other));
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBUSY));
    EXPECT_EQ(ReadLock(lockFile), "(none)") << "the other name was not given back";
    EXPECT_EQ(ReadLock(minicomLock), PidText(other));

    unlink(minicomLock.c_str());
    h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadLock(lockFile), PidText(getpid()));
    EXPECT_EQ(ReadLock(minicomLock), PidText(getpid()));
    ASSERT_TRUE(CloseHandle(h));
    h = INVALID_HANDLE_VALUE;
    EXPECT_EQ(ReadLock(lockFile), "(none)");
    EXPECT_EQ(ReadLock(minicomLock), "(none)");
}

// Anything but a regular file planted as the lock (any local user can write the folder) makes
// the device busy at once, with a text that names the file, and is left where it is.
TEST_F(UucpLock, AFifoFolderDeviceOrLinkAsTheLockIsBusyAtOnceAndNamed) {
    struct Planted {
        const char* what;
        int (*make)(const char* path);
    } rows[] = {
        {"fifo", [](const char* p) { return mkfifo(p, 0644); }},
        {"folder", [](const char* p) { return mkdir(p, 0755); }},
        {"device", [](const char* p) { return mknod(p, S_IFCHR | 0644, makedev(1, 3)); }},
        {"link", [](const char* p) { return symlink("/dev/null", p); }},
    };
    for (const Planted& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.make(lockFile.c_str()) != 0) {
            ASSERT_EQ(errno, EPERM) << "cannot plant a " << row.what;
            continue;  // a device needs root
        }
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBUSY));
        char text[300] = "";
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, EBUSY, LANG_SYSTEM_DEFAULT, text,
                       sizeof text, nullptr);
        EXPECT_NE(std::string(text).find(lockFile + " is not a regular file"), std::string::npos)
            << text;
        struct stat st;
        EXPECT_EQ(lstat(lockFile.c_str(), &st), 0) << "the planted file was removed";
        std::string rm = "rm -rf " + lockFile;
        ASSERT_EQ(system(rm.c_str()), 0);
    }
}

// A lock that another program put in place of ours while the device was open is its lock: the
// close leaves it.
TEST_F(UucpLock, ACloseNeverRemovesALockThatIsNotOurs) {
    h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    pid_t other = LivingProcess();
    std::string theirs = folder + "/theirs";
    WriteLock(theirs, PidText(other));
    ASSERT_EQ(rename(theirs.c_str(), lockFile.c_str()), 0);
    ASSERT_TRUE(CloseHandle(h));
    h = INVALID_HANDLE_VALUE;
    EXPECT_EQ(ReadLock(lockFile), PidText(other));
}

// A user who may not write the lock folder still opens the device (and takes no lock); a
// lock that another program holds is still honoured.
TEST_F(UucpLock, AFolderThatCannotBeWrittenTakesNoLockButHonoursOthers) {
    ASSERT_EQ(chmod(slavePath.c_str(), 0666), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    auto tryAsAnotherUser = [&]() {
        pid_t pid = fork();
        if (pid == 0) {
            // Root writes everywhere: it becomes nobody; any other user loses the write bit.
            if (getuid() == 0 ? setgid(65534) != 0 || setuid(65534) != 0
                              : chmod(folder.c_str(), 0555) != 0)
                _exit(3);
            HANDLE c = Open();
            if (c == INVALID_HANDLE_VALUE) _exit(GetLastError() == EBUSY ? 1 : 2);
            bool locked = access(lockFile.c_str(), F_OK) == 0;
            CloseHandle(c);
            _exit(locked ? 4 : 0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(tryAsAnotherUser(), 0);  // opened, no lock taken
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    WriteLock(lockFile, PidText(LivingProcess()));
    EXPECT_EQ(tryAsAnotherUser(), 1);  // refused as busy
}

// ---- modem lines and status ------------------------------------------------------------------

TEST_F(PtyDevice, ModemStatusOfAPtyReadsAllLinesOff) {
    h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD lines = 0xFFFF;
    BOOL ok = GetCommModemStatus(h, &lines);
    EXPECT_EQ(lines, 0u);
    if (!ok) {
        DWORD e = GetLastError();
        EXPECT_TRUE(e == ENOTTY || e == EINVAL) << e;
    }
    DWORD errors = 0xFFFF;
    COMSTAT cs{};
    EXPECT_TRUE(ClearCommError(h, &errors, &cs));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(cs.cbInQue, 0u);
    EXPECT_TRUE(EscapeCommFunction(h, RESETDEV));
    EXPECT_FALSE(EscapeCommFunction(h, 99));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
}

// ---- bytes both ways -------------------------------------------------------------------------

DWORD InQueueWhenSettled(HANDLE h, DWORD want) {
    // FIONREAD on a pty can lag the peer's write by a few milliseconds.
    COMSTAT cs{};
    for (int i = 0; i < 200; ++i) {
        ClearCommError(h, nullptr, &cs);
        if (cs.cbInQue >= want) break;
        usleep(5000);
    }
    return cs.cbInQue;
}

TEST_F(PtyDevice, ReadsNeverWaitAndWritesArrive) {
    h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DCB dcb{};
    ASSERT_TRUE(GetCommState(h, &dcb));
    dcb.BaudRate = 19200;
    ASSERT_TRUE(SetCommState(h, &dcb));

    char buf[64];
    DWORD n = 99;
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 0u);

    ASSERT_EQ(write(master, "\x01\r\n\xff", 4), 4);
    EXPECT_EQ(InQueueWhenSettled(h, 4), 4u);
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    ASSERT_EQ(n, 4u);
    EXPECT_EQ(std::string(buf, 4), std::string("\x01\r\n\xff", 4));  // raw: nothing translated

    EXPECT_TRUE(WriteFile(h, "C\r\n", 3, &n, nullptr));
    EXPECT_EQ(n, 3u);
    std::string got;
    for (int i = 0; i < 200 && got.size() < 3; ++i) {
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            ssize_t k = read(master, buf, sizeof buf);
            if (k > 0) got.append(buf, static_cast<size_t>(k));
        }
    }
    EXPECT_EQ(got, "C\r\n");
}

TEST_F(PtyDevice, WaitForInputWakesForAByteAndReportsAHangUp) {
    h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(WaitForInput(20));
    std::thread peer([this] {
        usleep(20000);
        (void)!write(master, "x", 1);
    });
    EXPECT_TRUE(WaitForInput(10000));
    peer.join();
    EXPECT_EQ(InQueueWhenSettled(h, 1), 1u);
    char c;
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(h, &c, 1, &n, nullptr));
    EXPECT_EQ(n, 1u);

    close(master);
    master = -1;
    EXPECT_FALSE(WaitForInput(50));  // a hang-up is no input
    EXPECT_FALSE(ReadFile(h, &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EIO));
}

// The rest of a block, awaited as a batch: the wait ends once all of it has come, in pieces,
// and it is there for the reads after it; a batch that stops short ends once the line has been
// quiet that long, and the wait for the rest says so at once; a character that comes after that
// is input again.
TEST_F(PtyDevice, ABatchWaitTakesTheRestOfABlockAndSeesItStopShort) {
    h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    auto pieces = [this](int count) {
        return std::thread([this, count] {
            for (int i = 0; i < count; ++i) {
                usleep(3000);
                (void)!write(master, "0123456789", 10);
            }
        });
    };
    auto readAll = [this] {
        std::string got;
        char buf[128];
        DWORD n = 0;
        while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) got.append(buf, n);
        return got;
    };
    DWORD first = 0;
    std::thread whole = pieces(5);
    EXPECT_EQ(WaitForCharacters(400, 50, &first), 1);
    whole.join();
    EXPECT_EQ(readAll().size(), 50u);  // all of it, with no wait after the one

    std::thread cut = pieces(2);
    EXPECT_EQ(WaitForCharacters(400, 30, &first), 1);
    cut.join();
    EXPECT_EQ(readAll().size(), 20u);
    EXPECT_EQ(WaitForCharacters(400, 10, &first), WAIT_LINE_QUIET);
    EXPECT_EQ(WaitForCharacters(400, 10, &first), WAIT_LINE_QUIET);  // until something comes

    (void)!write(master, "z", 1);
    EXPECT_EQ(WaitForCharacters(400, 10, &first), 1);
    EXPECT_EQ(readAll(), "z");
    EXPECT_EQ(WaitForInput(150), 0);  // a plain wait knows nothing of a batch
}

// A wait of a tenth of a second to half a second sleeps in a read of the device itself: bytes that
// come end it and are there, one by one, for the reads after it; nothing coming lets it run
// out; a hang-up during it is no input, and the next read reports it.
TEST_F(PtyDevice, ALongWaitTakesWhatComesAndRunsOutWithout) {
    h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(WaitForInput(250));
    std::thread peer([this] {
        usleep(150000);
        (void)!write(master, "xyz", 3);
    });
    EXPECT_TRUE(WaitForInput(400));
    peer.join();
    EXPECT_EQ(InQueueWhenSettled(h, 3), 3u);
    std::string got;
    char c;
    DWORD n = 0;
    while (ReadFile(h, &c, 1, &n, nullptr) && n == 1) got += c;
    EXPECT_EQ(got, "xyz");
    EXPECT_EQ(n, 0u);  // then nothing, at once

    std::thread hangUp([this] {
        usleep(100000);
        close(master);
    });
    EXPECT_FALSE(WaitForInput(400));
    hangUp.join();
    master = -1;
    EXPECT_FALSE(ReadFile(h, &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EIO));
}

// ---- writing ---------------------------------------------------------------------------------

// What the peer end reads within ms milliseconds, or until want bytes have come.
std::string PeerReads(int master, size_t want, int ms) {
    std::string got;
    char buf[4096];
    for (int spent = 0; spent < ms && got.size() < want; spent += 10) {
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            ssize_t k = read(master, buf, sizeof buf);
            if (k > 0) got.append(buf, static_cast<size_t>(k));
        }
    }
    return got;
}

// The fast paths of one character stand for the full calls. Read as the serial library reads a
// character (TakeHeldByte, else the count and a one-byte read), a stream comes whole and in
// order, most of it by the fast path; the tap and the call counts see each byte as the calls
// would have; an armed fault or an interrupt leaves the character to the full calls, which fail,
// and nothing is lost. A byte put inside a step joins the gathered write.
TEST_F(PtyDevice, OneCharacterFastPathsActAsTheCallsTheyStandFor) {
    h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DCB dcb{};
    ASSERT_TRUE(GetCommState(h, &dcb));
    dcb.fOutX = dcb.fInX = 0;  // every byte value is data
    ASSERT_TRUE(SetCommState(h, &dcb));
    using plat::testing::Calls;
    using plat::testing::Op;
    static std::string tapped;
    tapped.clear();
    SetLineTap([](void*, TapDirection d, const uint8_t* b, size_t n) {
        if (d == TapDirection::In) tapped.append(reinterpret_cast<const char*>(b), n);
    }, nullptr);
    int fast = 0;
    auto getc = [&]() -> int {  // a byte, -1 none, -2 failed
        int b = TakeHeldByte(h);
        if (b >= 0) {
            ++fast;
            return b;
        }
        COMSTAT cs{};
        DWORD errors = 0;
        bool counted = ClearCommError(h, &errors, &cs) != 0;
        if (counted && cs.cbInQue == 0) return -1;
        uint8_t c = 0;
        DWORD n = 0;
        if (!ReadFile(h, &c, 1, &n, nullptr)) return -2;
        return n == 1 ? c : -1;
    };
    std::string sent;
    for (int i = 0; i < 3000; ++i) sent += static_cast<char>(i * 7);
    ASSERT_EQ(write(master, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    ASSERT_EQ(InQueueWhenSettled(h, 3000), 3000u);

    std::string got;
    int queries = Calls(Op::ClearCommError), reads = Calls(Op::ReadFile);
    for (int i = 0; i < 1000; ++i) got += static_cast<char>(getc());
    EXPECT_EQ(Calls(Op::ClearCommError) - queries, 1000);
    EXPECT_EQ(Calls(Op::ReadFile) - reads, 1000);
    EXPECT_GT(fast, 900);

    plat::testing::FailNth(Op::ReadFile, 1, EIO);
    EXPECT_EQ(getc(), -2);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EIO));
    plat::testing::ClearFaults();
    got += static_cast<char>(getc());
    volatile sig_atomic_t interrupted = 1;
    SetInterruptFlag(&interrupted);
    EXPECT_EQ(getc(), -2);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINTR));
    SetInterruptFlag(nullptr);
    for (int c = getc(); c >= 0; c = getc()) got += static_cast<char>(c);
    SetLineTap(nullptr, nullptr);
    EXPECT_EQ(got, sent);
    EXPECT_EQ(tapped, sent);

    EXPECT_FALSE(PutGathered(h, 'x'));  // outside a step
    BeginGather();
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "a", 1, &n, nullptr));
    int writes = Calls(Op::WriteFile);
    EXPECT_TRUE(PutGathered(h, 'b'));
    EXPECT_EQ(Calls(Op::WriteFile), writes + 1);
    plat::testing::FailNth(Op::WriteFile, 2, EIO);
    EXPECT_FALSE(PutGathered(h, 'c'));  // a fault is armed: the call itself must come
    ASSERT_TRUE(WriteFile(h, "c", 1, &n, nullptr));
    plat::testing::ClearFaults();
    EXPECT_EQ(PeerReads(master, 1, 100), "");  // gathered, not yet handed over
    EndGather();
    EXPECT_EQ(PeerReads(master, 3, 2000), "abc");
}

TEST_F(PtyDevice, SmallWritesReachThePeerInOrderWithNoFurtherCall) {
    h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // One character at a time, a large write between them, then nothing: the caller waits on
    // its own, outside the platform.
    std::string sent;
    DWORD n = 0;
    for (int i = 0; i < 6000; ++i) {
        char c = static_cast<char>(i * 31);
        sent += c;
        ASSERT_TRUE(WriteFile(h, &c, 1, &n, nullptr));
        EXPECT_EQ(n, 1u);
        if (i == 3000) {
            std::string block(5000, 'B');
            ASSERT_TRUE(WriteFile(h, block.data(), 5000, &n, nullptr));
            EXPECT_EQ(n, 5000u);
            sent += block;
        }
    }
    EXPECT_EQ(PeerReads(master, sent.size(), 5000), sent);
}

TEST_F(PtyDevice, WritesOutsideAStepGoOutAtOnceAlsoBeforeExit) {
    // A process that writes and exits without closing the port.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE c = Open();
        if (c == INVALID_HANDLE_VALUE) _exit(3);
        DWORD k = 0;
        for (char ch : std::string("exiting")) WriteFile(c, &ch, 1, &k, nullptr);
        exit(0);
    }
    EXPECT_EQ(PeerReads(master, 7, 2000), "exiting");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
}

// ---- gathering inside a step ---------------------------------------------------------------

// Nothing of the gathered bytes may be lost, doubled or reordered, and each kind of flush
// point sends them: a wait, a sleep, a line change, a close, the end of the step.
struct FlushRow {
    const char* name;
    void (*flush)(HANDLE h);
};
std::ostream& operator<<(std::ostream& out, const FlushRow& row) { return out << row.name; }

class GatherFlush : public PtyDevice, public ::testing::WithParamInterface<FlushRow> {};

TEST_P(GatherFlush, SendsWhatTheStepGathered) {
    h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    BeginGather();
    DWORD n = 0;
    for (char c : std::string("gathered")) ASSERT_TRUE(WriteFile(h, &c, 1, &n, nullptr));
    COMSTAT cs{};
    DWORD errors = 0;
    ASSERT_TRUE(ClearCommError(h, &errors, &cs));
    EXPECT_EQ(cs.cbOutQue, 8u);  // not yet handed over, and counted as waiting to go out
    GetParam().flush(h);
    EXPECT_EQ(PeerReads(master, 8, 2000), "gathered");
    EndGather();
    if (h != INVALID_HANDLE_VALUE) {
        ASSERT_TRUE(WriteFile(h, "!", 1, &n, nullptr));  // outside the step: straight out
        EXPECT_EQ(PeerReads(master, 1, 2000), "!");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Points, GatherFlush,
    ::testing::Values(FlushRow{"WaitForInput", [](HANDLE) { WaitForInput(0); }},
                      FlushRow{"Sleep", [](HANDLE) { Sleep(0); }},
                      FlushRow{"EndOfStep", [](HANDLE) { EndGather(); BeginGather(); }},
                      FlushRow{"SetCommState",
                               [](HANDLE h) {
                                   DCB d{};
                                   d.DCBlength = sizeof d;
                                   GetCommState(h, &d);
                                   SetCommState(h, &d);
                               }},
                      FlushRow{"SetBreak", [](HANDLE h) { SetCommBreak(h); ClearCommBreak(h); }},
                      FlushRow{"Escape", [](HANDLE h) { EscapeCommFunction(h, SETDTR); }}),
    [](const ::testing::TestParamInfo<FlushRow>& info) { return std::string(info.param.name); });

TEST_F(PtyDevice, CloseInsideAStepSendsFirstAndPurgeDropsWhatWasGathered) {
    h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    BeginGather();
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "dropped", 7, &n, nullptr));
    ASSERT_TRUE(PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR));
    COMSTAT cs{};
    ASSERT_TRUE(ClearCommError(h, nullptr, &cs));
    EXPECT_EQ(cs.cbOutQue, 0u);
    ASSERT_TRUE(WriteFile(h, "sent", 4, &n, nullptr));
    ASSERT_TRUE(CloseHandle(h));
    h = INVALID_HANDLE_VALUE;
    EndGather();
    EXPECT_EQ(PeerReads(master, 4, 2000), "sent");
    EXPECT_EQ(PeerReads(master, 1, 200), "");
}

TEST_F(PtyDevice, ForkInsideAStepSendsTheGatheredBytesOnceAndTheChildsToo) {
    h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    BeginGather();
    DWORD n = 0;
    for (char c : std::string("parent")) ASSERT_TRUE(WriteFile(h, &c, 1, &n, nullptr));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DWORD k = 0;
        for (char c : std::string("child")) WriteFile(h, &c, 1, &k, nullptr);
        EndGather();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(PeerReads(master, 5, 2000), "child");
    EndGather();
    EXPECT_EQ(PeerReads(master, 6, 2000), "parent");
    EXPECT_EQ(PeerReads(master, 1, 300), "");  // nothing twice
}

TEST_F(PtyDevice, AGatheredWriteThatFailsIsReportedByTheNextWrite) {
    h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    BeginGather();
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "a", 1, &n, nullptr));
    close(master);  // hung up: the gathered byte cannot be handed over
    master = -1;
    Sleep(0);
    EXPECT_FALSE(WriteFile(h, "b", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EIO));
    EndGather();
    EXPECT_FALSE(WriteFile(h, "c", 1, &n, nullptr));  // and the device stays refused
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EIO));
}

// Two threads, each with its own port and its own steps, write 200,000 bytes a character at a
// time; each peer receives its stream whole and in order.
TEST(PtyThreads, TwoThreadsOnTwoPortsKeepTheirStreamsWhole) {
    const size_t kBytes = 200000;
    struct Line {
        int master = -1, slave = -1;
        std::string name;
        std::string received;
    } lines[2];
    const char* const coms[2] = {"\\\\.\\COM7", "\\\\.\\COM8"};
    for (int i = 0; i < 2; ++i) {
        char name[128];
        ASSERT_EQ(openpty(&lines[i].master, &lines[i].slave, name, nullptr, nullptr), 0);
        setenv(i == 0 ? "OVIK_COM7" : "OVIK_COM8", name, 1);
    }
    auto pattern = [](int line, size_t i) {
        return static_cast<char>((i * (line == 0 ? 7 : 13) + i / 251) & 0xFF);
    };
    auto writer = [&](int line) {
        HANDLE p = CreateFileA(coms[line], GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
        if (p == INVALID_HANDLE_VALUE) return;
        DWORD n = 0;
        for (size_t i = 0; i < kBytes;) {
            // A step of up to 1,100 characters, sometimes with a wait in it; every third
            // stretch is written outside a step.
            bool step = (i / 1100) % 3 != 2;
            if (step) BeginGather();
            for (size_t k = 0; k < 1100 && i < kBytes; ++k, ++i) {
                char c = pattern(line, i);
                WriteFile(p, &c, 1, &n, nullptr);
                if (k == 600) WaitForInput(0);
            }
            if (step) EndGather();
        }
        CloseHandle(p);
    };
    auto reader = [&](int line) {
        Line& l = lines[line];
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        char buf[4096];
        while (l.received.size() < kBytes && std::chrono::steady_clock::now() < until) {
            pollfd p = {l.master, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            ssize_t k = read(l.master, buf, sizeof buf);
            if (k > 0) l.received.append(buf, static_cast<size_t>(k));
        }
    };
    std::thread r0(reader, 0), r1(reader, 1), w0(writer, 0), w1(writer, 1);
    w0.join();
    w1.join();
    r0.join();
    r1.join();
    for (int line = 0; line < 2; ++line) {
        ASSERT_EQ(lines[line].received.size(), kBytes) << "line " << line;
        size_t wrong = 0;
        while (wrong < kBytes && lines[line].received[wrong] == pattern(line, wrong)) ++wrong;
        EXPECT_EQ(wrong, kBytes) << "line " << line << " differs first at byte " << wrong;
        close(lines[line].master);
        close(lines[line].slave);
    }
    unsetenv("OVIK_COM7");
    unsetenv("OVIK_COM8");
}

// ---- the interrupt ending a wait ------------------------------------------------------------
// A wait for input on an open port ends when the application's signal comes, long before its
// time, whether the signal comes while it sleeps or just before it began; the flag is what the
// handler set.
volatile sig_atomic_t interruptFlag = 0;
void SetFlag(int) { interruptFlag = 1; }

struct InterruptRow {
    const char* name;
    int signalAfterMs;  // -1: before the wait begins
};
std::ostream& operator<<(std::ostream& out, const InterruptRow& row) { return out << row.name; }
class InterruptedWait : public PtyDevice, public ::testing::WithParamInterface<InterruptRow> {};

TEST_P(InterruptedWait, EndsAtTheSignal) {
    h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    struct sigaction action {}, before {};
    action.sa_handler = SetFlag;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);
    interruptFlag = 0;
    SetInterruptFlag(&interruptFlag);
    pthread_t waiter = pthread_self();
    int after = GetParam().signalAfterMs;
    if (after < 0) pthread_kill(waiter, SIGUSR1);
    std::thread signaller([waiter, after] {
        if (after < 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(after));
        pthread_kill(waiter, SIGUSR1);
    });
    auto start = std::chrono::steady_clock::now();
    BOOL woke = WaitForInput(20000);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start).count();
    signaller.join();
    SetInterruptFlag(nullptr);
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_TRUE(woke);
    // Far below the second after which a wait looks at the flag without the signal.
    EXPECT_LT(ms, after + 400);
}

const InterruptRow kInterrupts[] = {
    {"SignalBeforeTheWait", -1},
    {"SignalWhileItSleeps", 50},
    {"SignalLateInALongSleep", 1500},
};
INSTANTIATE_TEST_SUITE_P(Rows, InterruptedWait, ::testing::ValuesIn(kInterrupts),
                         [](const ::testing::TestParamInfo<InterruptRow>& info) {
                             return std::string(info.param.name);
                         });

// A block that comes at the line's pace, awaited as a driver does (a batch wait for the rest
// whenever nothing is held): it arrives whole and in order, and once the pace is known the
// waits sleep through it instead of waking for each piece; a block that stalls midway is still
// seen within about the wait's time, and the application's signal still ends a wait at once.
TEST_F(PtyDevice, ABlockAtTheLinesPaceIsTakenWholeWithFewWakeUpsAndAStallIsSeen) {
    h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(h, &dcb));
    dcb.BaudRate = 115200;  // 87 us a character: a piece of 12 every millisecond is the pace
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    ASSERT_TRUE(SetCommState(h, &dcb));
    static const size_t kBlock = 1029, kPiece = 12;
    std::string block;
    for (size_t i = 0; i < kBlock; ++i) block += static_cast<char>('a' + i % 26);
    auto send = [this, &block](size_t count) {
        return std::thread([this, &block, count] {
            for (size_t at = 0; at < count; at += kPiece) {
                (void)!write(master, block.data() + at, std::min(kPiece, count - at));
                usleep(1000);
            }
        });
    };
    auto wakeUps = [] {
        rusage r{};
        getrusage(RUSAGE_THREAD, &r);
        return r.ru_nvcsw;
    };
    // Takes up to kBlock characters; *ended: the wait that found the rest missing (0: none).
    auto take = [this](int* ended) {
        std::string got;
        *ended = 0;
        while (got.size() < kBlock) {
            char buf[kBlock];
            DWORD n = 0;
            EXPECT_TRUE(ReadFile(h, buf, static_cast<DWORD>(kBlock - got.size()), &n, nullptr));
            got.append(buf, n);
            if (n > 0 || got.size() == kBlock) continue;
            DWORD first = 0;
            int came = WaitForCharacters(100, static_cast<DWORD>(kBlock - got.size()), &first);
            if (came != 1) {
                *ended = came == WAIT_LINE_QUIET ? 2 : -1;
                break;
            }
        }
        return got;
    };
    int ended = 0;
    for (int round = 0; round < 2; ++round) {  // the first lets the pace be judged
        std::thread peer = send(kBlock);
        long before = wakeUps();
        std::string got = take(&ended);
        long woke = wakeUps() - before;
        peer.join();
        EXPECT_EQ(got, block) << "round " << round;
        EXPECT_EQ(ended, 0);
        if (round == 1) {
            EXPECT_LT(woke, static_cast<long>(kBlock / kPiece / 3));
        }
    }

    auto since = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start).count();
    };
    auto start = std::chrono::steady_clock::now();
    std::thread stalled = send(600);  // 50 ms of pieces, then nothing
    std::string got = take(&ended);
    stalled.join();
    EXPECT_EQ(got, block.substr(0, 600));
    EXPECT_NE(ended, 0);
    EXPECT_LT(since(start), 50 + 400);

    // A signal while a wait sleeps through a block ends it at once.
    struct sigaction action {}, old {};
    action.sa_handler = SetFlag;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
    interruptFlag = 0;
    SetInterruptFlag(&interruptFlag);
    std::thread peer = send(kBlock);
    pthread_t waiter = pthread_self();
    std::thread signaller([waiter] {
        usleep(10000);
        pthread_kill(waiter, SIGUSR1);
    });
    char piece[64];
    DWORD n = 0;
    while (ReadFile(h, piece, sizeof piece, &n, nullptr) && n == 0) {
    }
    DWORD first = 0;
    start = std::chrono::steady_clock::now();
    (void)WaitForCharacters(400, static_cast<DWORD>(kBlock - n), &first);
    long ms = since(start);
    signaller.join();
    peer.join();
    SetInterruptFlag(nullptr);
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_LT(ms, 50);  // the sleep on the timer would have lasted about 85 ms
}

}  // namespace
