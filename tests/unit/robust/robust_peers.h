// Shared by the robustness tests: a fixture with a simulated COM1 (port 0) on the virtual clock
// in a scratch directory, scripted peers that speak the other side of XMODEM/YMODEM and of the
// ASCII transfer, and one call that runs a whole transfer of either driver in either direction
// and reports how it ended.
//
// Sections: the line feeder; the XMODEM/YMODEM peers; the ASCII peers; transfers; the fixture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform_testing.h"

#include "xmodem_frames.h"

namespace robust {

using Bytes = std::vector<uint8_t>;
using plat::DWORD;
using plat::testing::SimDevice;

const uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18;
const uint8_t PAD = 0x1A;

Bytes Pattern(size_t n, unsigned seed);
using xmodem_frames::Frame;
void PutFile(const std::string& name, const Bytes& bytes);
Bytes GetFile(const std::string& name);
int OpenDescriptors();  // entries of /proc/self/fd
// Built with the address sanitizer: the slow tests then take a sample instead of every case.
bool UnderSanitizer();

// ---- the line feeder -------------------------------------------------------------------------
// Puts a peer's bytes on the line a few at a time, as the line carries them, so that the
// simulated queue stays short however long the transfer (a long queue makes every read slow).
class LineFeeder {
public:
    void Send(const Bytes& bytes) { pending_.insert(pending_.end(), bytes.begin(), bytes.end()); }
    void Drop() { pending_.clear(); }
    bool Idle() const { return pending_.empty(); }
    void Pump(SimDevice& dev);  // from the peer, on every run

private:
    std::deque<uint8_t> pending_;
    bool scheduled_ = false;
    DWORD due_ = 0;
};

// ---- the XMODEM/YMODEM peers -----------------------------------------------------------------
struct PeerFile {
    std::string name;
    Bytes data;
};

// Sends files to our receiver: XMODEM (one file, blocks from 1, EOT) or YMODEM (a header per
// file, the closing header). Checksum or CRC as the receiver's start character asks; 1024-byte
// blocks where at least 1024 bytes are left when longBlocks is set. Stops at the first CAN.
class PeerSender {
public:
    PeerSender(std::vector<PeerFile> files, bool batch, bool longBlocks);
    void Attach(SimDevice& dev);
    bool Finished() const { return finished_; }
    bool Cancelled() const { return cancelled_; }

private:
    void Run(SimDevice& dev);
    void Take(uint8_t byte);
    Bytes Item(size_t index) const;
    struct Plan {
        enum Kind { HEADER, DATA, END_OF_FILE, CLOSING } kind;
        size_t file;
        size_t offset;
        size_t size;
        int number;
    };
    std::vector<PeerFile> files_;
    bool batch_;
    std::vector<Plan> plan_;
    size_t next_ = 0;
    bool awaitStart_ = true;
    bool crc_ = true;
    int resends_ = 0;
    bool finished_ = false;
    bool cancelled_ = false;
    LineFeeder line_;
};

// Receives from our sender: asks with 'C' (CRC) or NAK (checksum), ACKs good blocks, NAKs bad
// ones, ACKs a repeated block again, and keeps what it got: XMODEM as padded blocks, YMODEM cut
// to the header's length. Asks again every 3 seconds of silence before the first block.
class PeerReceiver {
public:
    PeerReceiver(bool crc, bool batch) : crc_(crc), batch_(batch) {}
    void Attach(SimDevice& dev);
    bool Finished() const { return finished_; }
    const std::vector<PeerFile>& Files() const { return files_; }

private:
    void Run(SimDevice& dev);
    void Take(SimDevice& dev, uint8_t byte);
    void Block(SimDevice& dev);
    bool crc_, batch_;
    bool started_ = false;
    DWORD lastStart_ = 0;
    bool gotBlock_ = false;
    Bytes frame_;
    size_t expect_ = 0;
    int expected_ = 1;
    long length_ = -1;
    bool inFile_ = false;
    bool finished_ = false;
    bool cancelled_ = false;
    std::vector<PeerFile> files_;
};

// ---- the ASCII peers -------------------------------------------------------------------------
// Sends text to our ASCII receiver, then the end character.
class AscSource {
public:
    AscSource(Bytes text, uint8_t endChar);
    void Attach(SimDevice& dev);

private:
    LineFeeder line_;
};

// Takes what our ASCII sender writes.
class AscSink {
public:
    void Attach(SimDevice& dev);
    Bytes got;
};

// ---- transfers -------------------------------------------------------------------------------
enum class Kind { XyXmodemSum, XyXmodemCrc, XyYmodem, Ascii };
enum class Direction { Send, Receive };

struct Outcome {
    bool ended = false;   // the driver said so within the bound of calls
    int result = 0;       // its result code
    bool identical = false;  // the file arrived whole and unchanged where it was going
    std::vector<std::string> messages;
    int openFilesAtEnd = -1;       // right after the end (XMODEM/YMODEM)
    int openFilesAfterAbort = -1;  // after xyAbort / ascAbort
    std::vector<int> callsAtEnd;   // plat::testing::Calls of every Op when it ended
};

// The source file is written first (its writes go around the platform, so faults set after
// this do not touch it); then the transfer runs from its start to its end.
struct TransferSpec {
    Kind kind;
    Direction direction;
    Bytes data;
    bool cts = false;  // CTS up: the drivers pace by it
};

class Transfer {
public:
    explicit Transfer(TransferSpec spec) : spec_(std::move(spec)) {}
    ~Transfer();  // takes its peer off the line
    void Prepare(SimDevice& dev);  // files and peer; call before faults are set
    Outcome Run();                 // start, step to the end, abort, compare

private:
    TransferSpec spec_;
    SimDevice dev_{nullptr};
    std::unique_ptr<PeerSender> xySender_;
    std::unique_ptr<PeerReceiver> xyReceiver_;
    std::unique_ptr<AscSource> ascSource_;
    std::unique_ptr<AscSink> ascSink_;
};

std::string KindName(Kind kind);

// ---- the fixture -----------------------------------------------------------------------------
class RobustTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A fresh line: devices, clock, faults and disk space back to their start, port 0 open.
    SimDevice FreshLine(bool cts);
    std::filesystem::path dir;
    std::filesystem::path oldDir;
};

}  // namespace robust
