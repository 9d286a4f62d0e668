// ASCII transfers between two processes over kernel pseudo-terminals: socat joins two pty pairs,
// and one asc_pty_peer sends on one side while another receives on the other.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

const int kEndChar = 0x1A;

// Starts a program (looked up in PATH when it has no slash); stdout goes to outFile when given.
// Returns the process id, or -1.
pid_t Spawn(const std::vector<std::string>& args, const std::string& outFile = "") {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Waits for the process to end; kills it when it runs past the limit. Returns its exit code,
// or -1 when it had to be killed or did not exit normally.
int WaitExit(pid_t pid, milliseconds limit) {
    auto deadline = steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WaitFor(const fs::path& p, milliseconds limit) {
    auto deadline = steady_clock::now() + limit;
    while (!fs::exists(p)) {
        if (steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
}

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Numbered lines of printable text, with no flow-control or end characters in them.
std::string TextOf(size_t size) {
    std::string s;
    for (int line = 1; s.size() < size; line++) {
        s += "line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog\r\n";
    }
    s.resize(size);
    return s;
}

// "result=R bytes=N held_steps=H" as printed by the peer.
struct PeerReport {
    int result = -999, bytes = -1, held = -1;
};

PeerReport ReadReport(const fs::path& p) {
    PeerReport r;
    std::string text = Slurp(p);
    if (std::sscanf(text.c_str(), "result=%d bytes=%d held_steps=%d", &r.result, &r.bytes,
                    &r.held) != 3) {
        ADD_FAILURE() << "peer report unreadable: '" << text << "'";
    }
    return r;
}

class PtyTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ascp-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
        relay = Spawn({"socat", "pty,raw,echo=0,link=" + (dir / "a").string(),
                       "pty,raw,echo=0,link=" + (dir / "b").string()});
        ASSERT_GT(relay, 0) << "socat is needed for the pty tests (apt-get install socat)";
        ASSERT_TRUE(WaitFor(dir / "a", milliseconds(5000)) && WaitFor(dir / "b", milliseconds(5000)))
            << "socat did not make its pseudo-terminals";
    }

    void TearDown() override {
        if (relay > 0) {
            kill(relay, SIGTERM);
            WaitExit(relay, milliseconds(5000));
        }
        fs::remove_all(dir);
    }

    // Starts the receiver, waits until it has created its file (so that its clearing of stale
    // input is over), then starts the sender. Returns the receiver's and sender's exit codes.
    void Run(const std::vector<std::string>& receiveArgs, const std::vector<std::string>& sendArgs,
             milliseconds receiveLimit, int* receiverExit, int* senderExit) {
        std::vector<std::string> rx = {ASC_PTY_PEER, "receive", (dir / "b").string(),
                                       (dir / "out.txt").string()};
        rx.insert(rx.end(), receiveArgs.begin(), receiveArgs.end());
        pid_t receiver = Spawn(rx, (dir / "rx.report").string());
        ASSERT_GT(receiver, 0);
        ASSERT_TRUE(WaitFor(dir / "out.txt", milliseconds(5000))) << "receiver did not start";

        std::vector<std::string> tx = {ASC_PTY_PEER, "send", (dir / "a").string(),
                                       (dir / "in.txt").string()};
        tx.insert(tx.end(), sendArgs.begin(), sendArgs.end());
        tx.push_back((dir / "release").string());
        pid_t sender = Spawn(tx, (dir / "tx.report").string());
        ASSERT_GT(sender, 0);

        *receiverExit = WaitExit(receiver, receiveLimit);
        std::ofstream(dir / "release") << "done";
        *senderExit = WaitExit(sender, milliseconds(10000));
    }

    fs::path dir;
    pid_t relay = -1;
};

TEST_F(PtyTransfer, SlowReceiverHoldsTheSenderBackAndNothingIsLost) {
    const std::string text = TextOf(16 * 1024);
    std::ofstream(dir / "in.txt", std::ios::binary) << text;
    int rxExit = -1, txExit = -1;
    // Receiver: XON/XOFF, ends on the end character; a quiet time of 30 s that a passing test
    // never reaches (the limit of 25 s kills it first). It steps every 50 ms, far slower than
    // the sender, so its queue fills.
    Run({"1", std::to_string(kEndChar), "10", "30", "50"}, {"1", std::to_string(kEndChar), "1"},
        milliseconds(25000), &rxExit, &txExit);
    EXPECT_EQ(0, rxExit);
    EXPECT_EQ(0, txExit);
    PeerReport rx = ReadReport(dir / "rx.report");
    PeerReport tx = ReadReport(dir / "tx.report");
    EXPECT_EQ(0, rx.result);
    EXPECT_EQ(0, tx.result);
    EXPECT_EQ(static_cast<int>(text.size()), rx.bytes);
    EXPECT_EQ(static_cast<int>(text.size()), tx.bytes);
    EXPECT_GT(tx.held, 0) << "the receiver never held the sender back";
    EXPECT_EQ(text, Slurp(dir / "out.txt"));
}

TEST_F(PtyTransfer, ReceiveEndsWhenTheLineFallsQuiet) {
    const std::string text = TextOf(3000);
    std::ofstream(dir / "in.txt", std::ios::binary) << text;
    int rxExit = -1, txExit = -1;
    // The sender sends no end character; the receiver ends one second after the last data.
    Run({"0", std::to_string(kEndChar), "10", "1", "5"}, {"0", "0", "1"}, milliseconds(20000),
        &rxExit, &txExit);
    EXPECT_EQ(0, rxExit);
    EXPECT_EQ(0, txExit);
    PeerReport rx = ReadReport(dir / "rx.report");
    EXPECT_EQ(0, rx.result);
    EXPECT_EQ(static_cast<int>(text.size()), rx.bytes);
    EXPECT_EQ(text, Slurp(dir / "out.txt"));
}

// The line dies (the relay killed) under a receiver: in the middle of a capture, and while it
// still waits for its first character. Its waits (60 s for the first character, 30 s of quiet)
// are far longer than the limit: only the port's error, reported at once, ends it in time.
TEST_F(PtyTransfer, ReceiverEndsWithThePortsErrorWhenTheLineDies) {
    const std::string text = TextOf(64 * 1024);
    std::ofstream(dir / "in.txt", std::ios::binary) << text;
    for (bool idle : {false, true}) {
        SCOPED_TRACE(idle ? "idle" : "capturing");
        if (idle) {  // a new relay for the second case
            relay = Spawn({"socat", "pty,raw,echo=0,link=" + (dir / "a2").string(),
                           "pty,raw,echo=0,link=" + (dir / "b2").string()});
            ASSERT_GT(relay, 0);
            ASSERT_TRUE(WaitFor(dir / "b2", milliseconds(5000)));
        }
        fs::path out = dir / (idle ? "idle.txt" : "out.txt");
        fs::path report = dir / (idle ? "idle.report" : "rx.report");
        // XON/XOFF and a step every 50 ms: the receiver holds the sender back, so the text is
        // still coming when the line dies.
        pid_t receiver = Spawn({ASC_PTY_PEER, "receive", (dir / (idle ? "b2" : "b")).string(),
                                out.string(), "1", "0", "60", "30", "50"},
                               report.string());
        ASSERT_GT(receiver, 0);
        ASSERT_TRUE(WaitFor(out, milliseconds(5000)));
        pid_t sender = -1;
        if (!idle) {
            sender = Spawn({ASC_PTY_PEER, "send", (dir / "a").string(), (dir / "in.txt").string(),
                            "1", "0", "1", (dir / "release").string()},
                           (dir / "tx.report").string());
            ASSERT_GT(sender, 0);
        }
        std::this_thread::sleep_for(milliseconds(1000));
        kill(relay, SIGKILL);
        WaitExit(relay, milliseconds(5000));
        relay = -1;
        auto died = steady_clock::now();
        int rxExit = WaitExit(receiver, milliseconds(10000));
        auto took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - died);
        std::ofstream(dir / "release") << "done";
        if (sender > 0) WaitExit(sender, milliseconds(10000));
        EXPECT_EQ(1, rxExit) << "the receiver did not end with a failure within 10 s";
        EXPECT_LT(took.count(), 10000);
        EXPECT_EQ(-103, ReadReport(report).result);  // SIO_WIN32_ERROR
        std::string got = Slurp(out);
        EXPECT_EQ(text.substr(0, got.size()), got) << "the capture is not the text's beginning";
        if (!idle) {
            EXPECT_GT(got.size(), 0u);
        }
    }
}

}  // namespace
