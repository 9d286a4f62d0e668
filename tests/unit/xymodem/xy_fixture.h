// Shared by the BRESK32 unit tests: the fixture (a simulated COM1 opened as port 0, the virtual
// clock, a scratch directory), reference framing and CRC, and two scripted peers that react to
// what the library writes: a receiver (to test our sender) and a sender (to test our receiver).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bresk32.h"
#include "ovik32.h"
#include "platform_testing.h"

#include "xmodem_frames.h"

namespace xyt {

using Bytes = std::vector<uint8_t>;
using plat::DWORD;
using plat::testing::SimDevice;

const uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18;
const uint8_t PAD = 0x1A;
const DWORD START_TICKS = 5000000;

// ---- reference framing -------------------------------------------------------------------------
// CRC-16/XMODEM bit by bit, independent of the library's table.
inline uint16_t RefCrc(const Bytes& data) { return xmodem_frames::Crc16(data); }
inline uint8_t RefSum(const Bytes& data) { return xmodem_frames::Sum8(data); }
using xmodem_frames::Frame;
// A header data field: name, NUL, length text, zeros up to size.
Bytes HeaderField(const std::string& name, const std::string& lengthText, size_t size = 128);
// bytes [from, from + n) of data, completed with pad up to size.
Bytes Piece(const Bytes& data, size_t from, size_t size, uint8_t pad = PAD);
Bytes Pattern(size_t n, unsigned seed = 1);
Bytes Cat(std::initializer_list<Bytes> parts);

// ---- the fixture -----------------------------------------------------------------------------
class XyTest : public ::testing::Test {
protected:
    SimDevice dev{nullptr};
    std::filesystem::path dir;
    std::filesystem::path oldDir;

    void SetUp() override;
    void TearDown() override;

    // Calls xyDriver(0) until it returns 0 (at most maxCalls times), moving the clock on by
    // tickMs between calls as an application timer would. Returns the calls made.
    int Run(int maxCalls = 5000, DWORD tickMs = 10);
    // One xyDriver call.
    int Step() { return xyDriver(0); }
    std::vector<std::string> Messages();  // drains the ring
    int Result() const { return xyGetParameter(0, XY_GET_RESULT); }
    int State() const { return xyGetParameter(0, XY_GET_STATE); }
    DWORD Now() const { return plat::testing::VirtualNow(); }

    void PutFile(const std::string& name, const Bytes& bytes);
    Bytes GetFile(const std::string& name);
    bool FileThere(const std::string& name);
};

bool Contains(const std::vector<std::string>& messages, const std::string& text);
int CountOf(const std::vector<std::string>& messages, const std::string& text);

// ---- a scripted receiver, for the sender's tests ---------------------------------------------
struct SeenBlock {
    uint8_t start = 0;
    int number = 0;
    Bytes data;
    bool checkOk = false;
    DWORD lastDataTick = 0;  // when the last data byte went out
    DWORD checkTick = 0;     // when the first check byte went out
    size_t firstIndex = 0;   // index of its start byte in Line
};

class ScriptedReceiver {
public:
    bool crc = true;
    bool batch = false;
    // Answer to a block (its transmission counted from 1); default ACK, plus 'C' after a
    // header in batch mode.
    std::function<Bytes(const SeenBlock&, int transmission)> answer;
    // Answer to the nth EOT (from 1); default ACK, plus 'C' in batch mode.
    std::function<Bytes(int nth)> eotAnswer;

    Bytes line;                // everything the library wrote
    std::vector<DWORD> times;  // and when
    std::vector<SeenBlock> blocks;
    std::vector<DWORD> eotTicks;
    int cans = 0;

    void Attach(SimDevice& dev);
    void Feed(SimDevice& dev);  // for a test's own peer that wraps this one
    uint8_t StartChar() const { return crc ? 'C' : NAK; }

private:
    void Take(SimDevice& dev, uint8_t byte, DWORD tick);
    Bytes frame_;
    size_t expect_ = 0;
    size_t frameStart_ = 0;
    DWORD blockLastData_ = 0;
    DWORD blockCheck_ = 0;
};

// ---- a scripted sender, for the receiver's tests ---------------------------------------------
struct SendItem {
    bool eot = false;
    int number = 0;
    Bytes data;               // 128 or 1024 bytes
    bool startAfter = false;  // a new start character is awaited after its ACK
};

class ScriptedSender {
public:
    std::vector<SendItem> items;
    // May change a transmission (index in items, transmission from 1) before it goes out.
    std::function<Bytes(size_t index, int transmission, Bytes frame)> mutate;
    bool stopped = false;     // set to make the sender fall silent
    Bytes line;               // everything the library wrote
    std::vector<DWORD> times;
    std::vector<int> transmissions;
    int cans = 0;

    // XMODEM: the file in blocks of blockSize (the tail in 128-byte blocks when 1024), EOT.
    void AddXmodem(const Bytes& data, size_t blockSize = 128);
    // YMODEM: a header (name and length text), the data, EOT. Empty name: the closing header.
    void AddYmodemFile(const std::string& name, const Bytes& data, size_t blockSize = 1024);
    void AddYmodemHeader(const Bytes& field, bool startAfter = true);
    void AddYmodemData(const Bytes& data, size_t blockSize);
    void AddEnd();

    void Attach(SimDevice& dev);
    void Feed(SimDevice& dev);  // for a test's own peer that wraps this one
    size_t Position() const { return next_; }

private:
    void Send(SimDevice& dev, size_t index);
    enum Phase { AWAIT_START, AWAIT_ACK, FINISHED } phase_ = AWAIT_START;
    size_t next_ = 0;
    bool crc_ = true;
};

}  // namespace xyt
