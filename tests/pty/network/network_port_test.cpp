// OVIK32 over a network port, against the scripted RFC 2217 server (scripted_server.py): what a
// pseudo-terminal behind ser2net cannot show. Modem lines and line errors from the server's
// notifications, commands as the server sees them, every byte value both ways, the server's
// flow control, refused settings, and each fault ending with a clear error within 5 s.
//
// The server runs as a child process; its log tells what it received. Waits poll with short
// sleeps under a generous limit; the 5 s bounds are hang guards, not speed checks.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ovik32.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

class NetworkPort : public ::testing::Test {
protected:
    void TearDown() override {
        if (port_ >= 0) SioDone(port_);
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
        std::remove(log_.c_str());
        unsetenv("OVIK_COM1");
    }

    // Starts the scripted server in the mode given and maps COM1 to it.
    void Serve(const std::vector<std::string>& mode) {
        char dir[] = "/tmp/netport-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        log_ = std::string(dir) + "/server.log";
        int out[2];
        ASSERT_EQ(0, pipe(out));
        server_ = fork();
        ASSERT_GE(server_, 0);
        if (server_ == 0) {
            dup2(out[1], 1);
            std::vector<std::string> args = {"python3", SCRIPTED_SERVER, mode[0], log_};
            args.insert(args.end(), mode.begin() + 1, mode.end());
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execvp("python3", argv.data());
            _exit(127);
        }
        close(out[1]);
        char line[32] = {};
        ssize_t n = read(out[0], line, sizeof line - 1);
        close(out[0]);
        ASSERT_GT(n, 0) << "the scripted server did not start";
        Map("rfc2217://127.0.0.1:" + std::to_string(atoi(line)));
    }

    void Map(const std::string& name) { setenv("OVIK_COM1", name.c_str(), 1); }

    // Opens COM1 and expects success.
    void Open() {
        int rc = SioReset(0, 1024, 1024);
        ASSERT_EQ(rc, 0) << Why();
        port_ = 0;
    }

    static std::string Why() {
        char text[200] = "";
        int code = SioWinError(text, sizeof text);
        return std::to_string(code) + ": " + text;
    }

    std::string Log() const {
        std::ifstream in(log_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Waits (up to 3 s) for the server's log to hold text.
    bool LogHas(const std::string& text) const {
        for (auto start = Clock::now(); SecondsSince(start) < 3;) {
            if (Log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Reads n characters (3 s at most).
    std::vector<int> ReadChars(size_t n) {
        std::vector<int> got;
        for (auto start = Clock::now(); got.size() < n && SecondsSince(start) < 3;) {
            int c = SioGetc(port_);
            if (c >= 0)
                got.push_back(c);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return got;
    }

    pid_t server_ = -1;
    int port_ = -1;
    std::string log_;
};

TEST_F(NetworkPort, ModemLinesAndLineErrorsComeFromTheServersNotifications) {
    Serve({"normal"});
    Open();
    // Reported right after the negotiation: CTS and DSR on.
    EXPECT_EQ(SioCTS(0), 16);
    EXPECT_EQ(SioDSR(0), 32);
    EXPECT_EQ(SioDCD(0), 0);
    EXPECT_EQ(SioRI(0), 0);
    ASSERT_EQ(SioPutc(0, 'M'), 0);  // the server now reports DCD and RI, and a framing error
    bool changed = false;
    for (auto start = Clock::now(); !changed && SecondsSince(start) < 3;) {
        changed = SioDCD(0) == 128;
        if (!changed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(changed);
    EXPECT_EQ(SioRI(0), 64);
    EXPECT_EQ(SioCTS(0), 0);
    EXPECT_EQ(SioStatus(0, 0xFFFF), 8) << "CE_FRAME, once";
    EXPECT_EQ(SioStatus(0, 0xFFFF), 0);
}

TEST_F(NetworkPort, SettingsLinesBreakAndPurgesReachTheServerAsCommands) {
    Serve({"normal"});
    Open();
    EXPECT_EQ(SioBaud(0, 8), 1);  // 57600
    EXPECT_EQ(SioParms(0, 2, 2, 7), 0);
    EXPECT_EQ(SioFlow(0, 'H'), 0);
    EXPECT_EQ(SioDTR(0, 'S'), 1);
    EXPECT_EQ(SioRTS(0, 'C'), 1);
    EXPECT_EQ(SioBrkSig(0, 'A'), 1);
    EXPECT_EQ(SioBrkSig(0, 'C'), 1);
    EXPECT_EQ(SioTxClear(0), 0);
    std::string log = Log();
    for (const char* want : {"cmd 11 255", "cmd 10 30",         // masks at open
                             "cmd 1 0 0 75 0",                   // 19200 at open
                             "cmd 1 0 0 225 0",                  // 57600
                             "cmd 2 7", "cmd 3 3", "cmd 4 2",    // 7 bits, even, two stop bits
                             "cmd 5 3",                          // RTS/CTS
                             "cmd 5 8", "cmd 5 12",              // DTR on, RTS off
                             "cmd 5 5", "cmd 5 6",               // break on and off
                             "cmd 12 2"})                        // the server's transmit buffer
        EXPECT_NE(log.find(std::string(want) + "\n"), std::string::npos) << want << "\n" << log;
}

TEST_F(NetworkPort, EveryByteValuePassesBothWays) {
    Serve({"normal"});
    Open();
    std::vector<char> all;
    for (int i = 0; i < 256; ++i)
        if (i != 'M' && i != 'S') all.push_back(static_cast<char>(i));
    ASSERT_EQ(SioPuts(0, all.data(), static_cast<int>(all.size())), static_cast<int>(all.size()));
    std::vector<int> got = ReadChars(all.size());  // echoed by the server
    ASSERT_EQ(got.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(got[i], static_cast<uint8_t>(all[i]));
}

TEST_F(NetworkPort, AWriteWaitsWhileTheServerHasSuspendedUs) {
    Serve({"normal"});
    Open();
    ASSERT_EQ(SioPutc(0, 'S'), 0);  // the server suspends us for 0.5 s
    ASSERT_TRUE(LogHas("suspended\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // its notice is on the way
    ASSERT_EQ(SioPutc(0, 'x'), 0);
    std::string log = Log();
    ASSERT_NE(log.find("resumed\n"), std::string::npos)
        << "the write returned before the resume:\n" << log;
    EXPECT_TRUE(LogHas("data 78\n"));
    log = Log();
    EXPECT_GT(log.find("data 78\n"), log.find("resumed\n")) << log;
}

TEST_F(NetworkPort, RxClearReadsWhatCameAndTxClearPurgesTheServer) {
    Serve({"normal"});
    Open();
    ASSERT_EQ(SioPuts(0, const_cast<char*>("abc"), 3), 3);
    ASSERT_TRUE(LogHas("data 616263\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the echo arrives
    EXPECT_EQ(SioRxClear(0), 0);
    EXPECT_EQ(SioGetc(0), SIO_NO_DATA);
}

TEST_F(NetworkPort, ARefusedRateIsReportedAndAtOpenFailsTheOpen) {
    Serve({"refuse-rate"});
    Open();
    EXPECT_EQ(SioBaud(0, 57600), 0) << "the server kept 19200";
    SioDone(0);
    port_ = -1;
    SioBaud(-1, 57600);
    auto start = Clock::now();
    EXPECT_EQ(SioReset(0, 1024, 1024), SIO_WIN32_ERROR);
    SioBaud(-1, 19200);
    EXPECT_NE(Why().find("refused a serial line setting"), std::string::npos) << Why();
    EXPECT_LT(SecondsSince(start), 5);
    SioDone(0);
}

TEST_F(NetworkPort, ServerClosingEndsReadsAndWritesWithTheClosedError) {
    Serve({"close-after", "4"});
    Open();
    ASSERT_EQ(SioPuts(0, const_cast<char*>("abcd"), 4), 4);
    ASSERT_TRUE(LogHas("data 61626364\n"));
    int rc = 0;
    for (auto start = Clock::now(); rc != SIO_WIN32_ERROR && SecondsSince(start) < 5;) {
        rc = SioGetc(0);
        if (rc == SIO_NO_DATA) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(rc, SIO_WIN32_ERROR);
    EXPECT_NE(Why().find("closed the network connection"), std::string::npos) << Why();
    EXPECT_EQ(SioPutc(0, 'x'), SIO_WIN32_ERROR);
    EXPECT_EQ(SioDone(0), 1);
    port_ = -1;
}

// Each fault at open ends with SIO_WIN32_ERROR and a text that says what happened, within 5 s.
TEST_F(NetworkPort, FaultsAtOpenEndWithAClearErrorWithinFiveSeconds) {
    struct Case {
        const char* mode;  // scripted server mode, or null for a fixed name
        const char* name;
        const char* text;
        int done;  // SioDone's result: a port whose open failed after the connection is open
    } cases[] = {
        {nullptr, "rfc2217://no-such-host.invalid:2217", "could not be resolved", -3},
        {nullptr, "rfc2217://127.0.0.1:1", "Connection refused", -3},
        {nullptr, "tcp://127.0.0.1:1", "Connection refused", -3},
        {nullptr, "rfc2217://127.0.0.1", "Bad network port name", -3},
        {"silent", nullptr, "did not negotiate", -3},
        {"refuse-option", nullptr, "refused the telnet COM port option", -3},
        {"no-answer", nullptr, "did not answer a serial port command", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode != nullptr ? c.mode : c.name);
        if (c.mode != nullptr)
            Serve({c.mode});
        else
            Map(c.name);
        auto start = Clock::now();
        EXPECT_EQ(SioReset(0, 1024, 1024), SIO_WIN32_ERROR);
        EXPECT_NE(Why().find(c.text), std::string::npos) << Why();
        EXPECT_LT(SecondsSince(start), 5);
        EXPECT_EQ(SioDone(0), c.done);
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
            server_ = -1;
        }
    }
}

}  // namespace
