// The ZMODEM module: CRCs against their published check values, escaping both ways, headers
// and subpackets against the bytes lrzsz puts on the line, and the state machines on the
// simulated line with the virtual clock (time limits, a peer that speaks XMODEM, a hostile
// sender).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "platform_testing.h"
#include "session.h"

namespace {

using Bytes = std::vector<uint8_t>;
using plat::testing::SimDevice;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The output built so far, taken.
Bytes TakeOut() {
    Bytes out(zm::Zm.Out, zm::Zm.Out + zm::Zm.OutLength);
    zm::Zm.OutLength = 0;
    return out;
}

// Feeds bytes to a reader; the first result other than GOT_NOTHING (or GOT_NOTHING).
zm::Got FeedAll(const Bytes& bytes, bool data) {
    for (uint8_t c : bytes) {
        zm::Got g = data ? zm::FeedData(c) : zm::FeedHeader(c);
        if (g != zm::GOT_NOTHING)
            return g;
    }
    return zm::GOT_NOTHING;
}

class Framing : public ::testing::Test {
protected:
    void SetUp() override {
        zm::Zm.OutLength = 0;
        zm::Zm.EscapeAll = zm::Zm.PeerEscapesAll = zm::Zm.UseCrc32 = 0;
        zm::Zm.LastSent = 0;
        zm::ResetHeaderReader();
        zm::ResetDataReader();
    }
};

TEST_F(Framing, ChecksHaveTheirPublishedValues) {
    Bytes text = B("123456789");
    EXPECT_EQ(zm::Crc16(0, text.data(), text.size()), 0x31C3);
    EXPECT_EQ(~zm::Crc32(0xFFFFFFFFu, text.data(), text.size()), 0xCBF43926u);
}

struct EscapeRow {
    uint8_t byte;
    bool all;
    Bytes expected;
};

TEST_F(Framing, EscapesWhatAReceiverNeedsEscaped) {
    const EscapeRow rows[] = {
        {'A', false, {'A'}},        {0x18, false, {0x18, 0x58}}, {0x11, false, {0x18, 0x51}},
        {0x13, false, {0x18, 0x53}}, {0x91, false, {0x18, 0xD1}}, {0x93, false, {0x18, 0xD3}},
        {0x10, false, {0x10}},       {0x90, false, {0x90}},       {0x01, false, {0x01}},
        {0x01, true, {0x18, 0x41}},  {0x8D, true, {0x18, 0xCD}},  {0x7F, true, {0x7F}},
        {0xFF, false, {0xFF}},       {0x98, false, {0x98}},       {0x98, true, {0x18, 0xD8}},
    };
    for (const EscapeRow& row : rows) {
        zm::Zm.EscapeAll = row.all;
        zm::Zm.LastSent = 0;
        zm::PutEscaped(row.byte);
        EXPECT_EQ(TakeOut(), row.expected) << "byte " << int(row.byte) << " all " << row.all;
    }
    // A CR after '@' goes escaped (a network's escape sequence).
    zm::PutEscaped('@');
    zm::PutEscaped('\r');
    EXPECT_EQ(TakeOut(), (Bytes{'@', 0x18, 0x4D}));
}

TEST_F(Framing, UnescapesAndDropsFlowControl) {
    zm::Unescaper u{false};
    uint8_t out = 0;
    EXPECT_EQ(zm::Unescape(u, 0x11, &out), zm::DEC_NONE);  // a raw XON is the line's
    EXPECT_EQ(zm::Unescape(u, 0x18, &out), zm::DEC_NONE);
    EXPECT_EQ(zm::Unescape(u, 'l', &out), zm::DEC_BYTE);
    EXPECT_EQ(out, 0x7F);
    EXPECT_EQ(zm::Unescape(u, 0x18, &out), zm::DEC_NONE);
    EXPECT_EQ(zm::Unescape(u, 'k', &out), zm::DEC_FRAME_END);
    EXPECT_EQ(zm::Unescape(u, 0x18, &out), zm::DEC_NONE);
    EXPECT_EQ(zm::Unescape(u, 0x25, &out), zm::DEC_BAD);
}

TEST_F(Framing, HexHeadersAreTheBytesLrzszSends) {
    uint8_t header[4] = {0, 0, 0, 0};
    zm::PutHexHeader(zm::ZRQINIT, header);
    EXPECT_EQ(TakeOut(), B("**\x18" "B00000000000000\r\x8a\x11"));
    zm::FlagsHeader(zm::CANFDX | zm::CANOVIO | zm::CANFC32, 0, header);
    zm::PutHexHeader(zm::ZRINIT, header);
    EXPECT_EQ(TakeOut(), B("**\x18" "B0100000023be50\r\x8a\x11"));
}

TEST_F(Framing, HeadersOfEachKindAreReadBackAndDamageIsSeen) {
    for (int kind = 0; kind < 3; ++kind) {
        uint8_t header[4];
        zm::PositionHeader(0x12345678u, header);
        zm::Zm.UseCrc32 = kind == 2;
        if (kind == 0)
            zm::PutHexHeader(zm::ZRPOS, header);
        else
            zm::PutBinaryHeader(zm::ZDATA, header);
        Bytes line = B("noise*");
        Bytes frame = TakeOut();
        line.insert(line.end(), frame.begin(), frame.end());
        Bytes good = line;
        zm::ResetHeaderReader();
        ASSERT_EQ(FeedAll(good, false), zm::GOT_HEADER) << kind;
        EXPECT_EQ(zm::Zm.RxType, kind == 0 ? zm::ZRPOS : zm::ZDATA);
        EXPECT_EQ(zm::HeaderPosition(), 0x12345678u);
        EXPECT_EQ(zm::Zm.RxFormat, kind == 0 ? zm::ZHEX : kind == 1 ? zm::ZBIN : zm::ZBIN32);
        Bytes bad = line;
        bad[11] ^= 0x01;  // a byte of the type or position
        zm::ResetHeaderReader();
        EXPECT_EQ(FeedAll(bad, false), zm::GOT_BAD) << kind;
    }
}

TEST_F(Framing, SubpacketsCarryEveryByteValueAndDamageIsSeen) {
    Bytes data(256);
    for (int i = 0; i < 256; ++i)
        data[i] = static_cast<uint8_t>(i);
    for (bool crc32 : {false, true}) {
        zm::PutSubpacket(data.data(), static_cast<int>(data.size()), zm::ZCRCG, crc32);
        Bytes line = TakeOut();
        zm::Zm.RxFormat = crc32 ? zm::ZBIN32 : zm::ZBIN;
        zm::ResetDataReader();
        ASSERT_EQ(FeedAll(line, true), zm::GOT_DATA) << crc32;
        EXPECT_EQ(Bytes(zm::Zm.Data, zm::Zm.Data + zm::Zm.DataLength), data);
        EXPECT_EQ(zm::Zm.FrameEnd, zm::ZCRCG);
        Bytes bad = line;
        bad[100] ^= 0x04;
        zm::ResetDataReader();
        EXPECT_EQ(FeedAll(bad, true), zm::GOT_BAD) << crc32;
    }
    // A subpacket without an end is damaged once it passes the largest size.
    zm::ResetDataReader();
    EXPECT_EQ(FeedAll(Bytes(zm::MAX_DATA + 1, 'x'), true), zm::GOT_BAD);
}

// ---- the state machines on the simulated line --------------------------------------------
class Machines : public ::testing::Test {
protected:
    SimDevice dev{nullptr};
    std::filesystem::path dir, oldDir;

    void SetUp() override {
        plat::testing::DetachAll();
        plat::testing::UseVirtualClock(1000000);
        dev = plat::testing::Attach(1);
        ASSERT_EQ(SioReset(0, 8192, 8192), 0);
        zmRelease(0);
        ASSERT_EQ(zmAcquire(0), 0);
        dir = std::filesystem::temp_directory_path() /
              ("zmodem-unit-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        oldDir = std::filesystem::current_path();
        std::filesystem::current_path(dir);
    }
    void TearDown() override {
        zmRelease(0);
        SioDone(0);
        std::filesystem::current_path(oldDir);
        std::filesystem::remove_all(dir);
        plat::testing::DetachAll();
    }
    // Steps until the session ends or maxCalls; returns the calls made.
    int Run(int maxCalls) {
        for (int i = 0; i < maxCalls; ++i)
            if (zmDriver(0) == 0)
                return i + 1;
        return maxCalls;
    }
    plat::DWORD Now() { return plat::testing::VirtualNow(); }
    static Bytes Header(uint8_t type, uint32_t position, bool hex = true) {
        zm::Zm.OutLength = 0;
        uint8_t header[4];
        zm::PositionHeader(position, header);
        uint8_t saved = zm::Zm.UseCrc32;
        zm::Zm.UseCrc32 = 0;
        if (hex)
            zm::PutHexHeader(type, header);
        else
            zm::PutBinaryHeader(type, header);
        zm::Zm.UseCrc32 = saved;
        return TakeOut();
    }
    static std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }
};

TEST_F(Machines, SenderGivesUpWithoutAReceiverAfterItsStartLimit) {
    plat::DWORD start = Now();
    zmStartTx(0);
    Run(100000);
    EXPECT_EQ(zmGetParameter(0, ZM_GET_RESULT), ZM_NO_STARTUP);
    EXPECT_GE(Now() - start, zm::START_LIMIT_MS);
    EXPECT_LT(Now() - start, zm::START_LIMIT_MS + 1000);
    std::string line = Text(dev.Written());
    EXPECT_EQ(line.rfind("rz\r**\x18" "B00", 0), 0u);
    // ZRQINIT again every few seconds
    size_t repeats = 0;
    for (size_t at = line.find("**\x18" "B00"); at != std::string::npos; at = line.find("**\x18" "B00", at + 1))
        ++repeats;
    EXPECT_EQ(repeats, zm::START_LIMIT_MS / zm::START_REPEAT_MS);
}

// A receiver that asks with 'C' every 3 s: one of XMODEM/YMODEM only is told apart within
// seconds; one that takes either protocol and started after the first ZRQINIT (sioxfer
// receive in a terminal program) gets it again and answers with ZRINIT.
TEST_F(Machines, SenderMeetingAnXmodemReceiverSaysSoOrAsksAgain) {
    for (bool either : {false, true}) {
        plat::DWORD start = Now();
        plat::DWORD next = start + 500;  // the receiver's first 'C'
        bool asking = false;
        dev.SetPeer([&](SimDevice& d) {
            std::string seen = Text(d.TakeWritten());
            if (either && asking && seen.find("rz\r**\x18" "B00") != std::string::npos) {
                d.Queue(Header(zm::ZRINIT, 0));
                asking = false;
                next = start + 1000000;
            }
            if (Now() - start >= next - start) {
                d.Queue(std::string("C"));
                asking = true;
                next += 3000;
            }
        });
        zmStartTx(0);
        for (int i = 0; i < 2000 && zmGetParameter(0, ZM_GET_STATE) != ZM_ST_TX_NEXT_FILE; ++i)
            if (zmDriver(0) == 0)
                break;
        if (either) {
            EXPECT_EQ(zmGetParameter(0, ZM_GET_STATE), ZM_ST_TX_NEXT_FILE);
        } else {
            EXPECT_EQ(zmGetParameter(0, ZM_GET_RESULT), ZM_PEER_XYMODEM);
            EXPECT_LT(Now() - start, 8000u);
        }
        dev.SetPeer(nullptr);
        zmAbort(0);
        dev.TakeWritten();
    }
}

TEST_F(Machines, ReceiverAnswersAndEndsOnFiveCans) {
    zmStartRx(0);
    Run(3);
    std::string line = Text(dev.TakeWritten());
    EXPECT_NE(line.find("**\x18" "B0100000023be50"), std::string::npos);
    dev.Queue(std::string(5, '\x18'));
    Run(100);
    EXPECT_EQ(zmGetParameter(0, ZM_GET_RESULT), ZM_CANCELLED);
}

// A sender that lies: its offer names a path, its length is not what it sends, it jumps
// past the data, it sends a subpacket without end and then endless ZDLEs. The receiver keeps
// the name's last part, writes only what came in order, asks for its place again and ends.
TEST_F(Machines, HostileSenderIsBoundedAndWritesNothingOutOfPlace) {
    zmStartRx(0);
    Run(3);
    dev.TakeWritten();
    Bytes offer = Header(zm::ZFILE, 0, false);
    Bytes info = B(std::string("../../etc/evil\x01name\0" "5 0 644", 21));
    zm::Zm.OutLength = 0;
    zm::PutSubpacket(info.data(), static_cast<int>(info.size()), zm::ZCRCW, false);
    Bytes sub = TakeOut();
    dev.Queue(offer);
    dev.Queue(sub);
    Run(20);
    ASSERT_EQ(zmGetParameter(0, ZM_GET_STATE), ZM_ST_RX_FILE_OFFERED);
    char name[300];
    zmGetFileName(name, sizeof name);
    EXPECT_STREQ(name, "evil_name");
    EXPECT_EQ(zmGetParameter(0, ZM_GET_NAME_CHANGED), 1);
    EXPECT_EQ(zmGetParameter(0, ZM_GET_FILE_SIZE), 5);
    ASSERT_EQ(zmAcceptFile(0, 0, 0), 0);
    EXPECT_NE(Text(dev.TakeWritten()).find("**\x18" "B09"), std::string::npos);  // ZRPOS 0

    // A ZDATA past our place: asked back to 0, nothing written.
    dev.Queue(Header(zm::ZDATA, 4000, false));
    Run(5);
    EXPECT_NE(Text(dev.TakeWritten()).find("**\x18" "B0900000000"), std::string::npos);
    // Data in order, more than the offered length: taken.
    dev.Queue(Header(zm::ZDATA, 0, false));
    Bytes data(100, 'd');
    zm::PutSubpacket(data.data(), 100, zm::ZCRCG, false);
    dev.Queue(TakeOut());
    // then a subpacket that never ends
    dev.Queue(Bytes(zm::MAX_DATA + 10, 'x'));
    Run(50);
    EXPECT_EQ(zmGetParameter(0, ZM_GET_POSITION), 100);
    EXPECT_NE(Text(dev.TakeWritten()).find("**\x18" "B0964000000"), std::string::npos);  // ZRPOS 100
    // then endless ZDLE
    dev.Queue(Bytes(100000, 0x18));
    plat::DWORD start = Now();
    Run(200);
    EXPECT_EQ(zmGetParameter(0, ZM_GET_RESULT), ZM_CANCELLED);
    EXPECT_LT(Now() - start, 1000u);
    EXPECT_EQ(std::filesystem::file_size(dir / "evil_name"), 100u);
    EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "evil"));
}

TEST_F(Machines, ReceiverAsksAgainAfterSilenceAndGivesUpAfterItsRetries) {
    zmStartRx(0);
    Run(3);
    dev.Queue(Header(zm::ZFILE, 0, false));
    Bytes info = B(std::string("f\0" "10", 5));
    zm::PutSubpacket(info.data(), 5, zm::ZCRCW, false);
    dev.Queue(TakeOut());
    Run(20);
    ASSERT_EQ(zmAcceptFile(0, 0, 0), 0);
    dev.TakeWritten();
    plat::DWORD start = Now();
    Run(100000);
    EXPECT_EQ(zmGetParameter(0, ZM_GET_RESULT), ZM_TIMED_OUT);
    plat::DWORD took = Now() - start;
    EXPECT_GE(took, (zm::RETRY_LIMIT + 1) * zm::DEFAULT_ANSWER_MS);
    EXPECT_LT(took, (zm::RETRY_LIMIT + 1) * zm::DEFAULT_ANSWER_MS + 2000);
}

// A scripted receiver for the sender: reads the sender's headers and subpackets with the
// module's own readers (the framing is tested above), answers as the test says.
class ScriptedReceiver {
public:
    std::vector<int> headers;        // the types the sender sent, in order
    std::vector<uint32_t> positions;
    Bytes data;                      // the data received, in order of arrival
    std::vector<uint8_t> ends;       // frame ends of the subpackets
    std::vector<int> lengths;        // data bytes of each subpacket of file data
    size_t written = 0;              // characters the sender wrote so far
    std::vector<size_t> headerAt;    // written when each header was complete
    // Asked after each write that leaves a subpacket unfinished; what it returns is sent.
    std::function<Bytes()> midway;
    // Answer to each header (type, position); empty: nothing.
    std::function<Bytes(int, uint32_t)> answer;

    void Take(SimDevice& d) {
        for (uint8_t c : d.TakeWritten()) {
            ++written;
            zm::Got g = inData_ ? zm::FeedData(c) : zm::FeedHeader(c);
            if (g == zm::GOT_BAD && inData_) {  // a subpacket broken off: a header follows
                inData_ = false;
                zm::ResetDataReader();
            } else if (g == zm::GOT_HEADER) {
                int type = zm::Zm.RxType;
                uint32_t pos = zm::HeaderPosition();
                headers.push_back(type);
                headerAt.push_back(written);
                positions.push_back(pos);
                inData_ = type == zm::ZFILE || type == zm::ZDATA || type == zm::ZSINIT;
                zm::ResetDataReader();
                Bytes reply = answer(type, pos);
                if (!reply.empty())
                    d.Queue(reply);
            } else if (g == zm::GOT_DATA) {
                ends.push_back(zm::Zm.FrameEnd);
                if (headers.back() == zm::ZDATA) {
                    data.insert(data.end(), zm::Zm.Data, zm::Zm.Data + zm::Zm.DataLength);
                    lengths.push_back(zm::Zm.DataLength);
                }
                if (zm::Zm.FrameEnd == zm::ZCRCW && headers.back() != zm::ZDATA) {
                    Bytes reply = answer(-1, 0);  // after the offer
                    if (!reply.empty())
                        d.Queue(reply);
                }
                if (zm::Zm.FrameEnd == zm::ZCRCW) {
                    Bytes reply = answer(-2, static_cast<uint32_t>(data.size()));
                    if (!reply.empty() && headers.back() == zm::ZDATA)
                        d.Queue(reply);
                }
                if (zm::Zm.FrameEnd == zm::ZCRCE || zm::Zm.FrameEnd == zm::ZCRCW)
                    inData_ = false;
                zm::ResetDataReader();
            }
        }
        if (inData_ && midway) {
            Bytes reply = midway();
            if (!reply.empty())
                d.Queue(reply);
        }
    }

private:
    bool inData_ = false;
};

// The readers share the module's record with the sender under test: the sender's own reader
// state is kept aside while the scripted receiver reads, and put back after.
struct ReaderSwap {
    zm::ZmSession* saved = new zm::ZmSession;
    void Swap() {
        std::swap(saved->HdrPhase, zm::Zm.HdrPhase);
        std::swap(saved->HdrFormat, zm::Zm.HdrFormat);
        std::swap(saved->HdrCount, zm::Zm.HdrCount);
        std::swap(saved->HdrEscape, zm::Zm.HdrEscape);
        std::swap(saved->HdrBytes, zm::Zm.HdrBytes);
        std::swap(saved->RxType, zm::Zm.RxType);
        std::swap(saved->RxFormat, zm::Zm.RxFormat);
        std::swap(saved->RxHeader, zm::Zm.RxHeader);
        std::swap(saved->HexTail, zm::Zm.HexTail);
        std::swap(saved->DataPhase, zm::Zm.DataPhase);
        std::swap(saved->DataEscape, zm::Zm.DataEscape);
        std::swap(saved->FrameEnd, zm::Zm.FrameEnd);
        std::swap(saved->CheckBytes, zm::Zm.CheckBytes);
        std::swap(saved->CheckCount, zm::Zm.CheckCount);
        std::swap(saved->DataLength, zm::Zm.DataLength);
        std::swap(saved->Data, zm::Zm.Data);
        std::swap(saved->Out, zm::Zm.Out);
        std::swap(saved->OutLength, zm::Zm.OutLength);
        std::swap(saved->UseCrc32, zm::Zm.UseCrc32);
        std::swap(saved->EscapeAll, zm::Zm.EscapeAll);
        std::swap(saved->LastSent, zm::Zm.LastSent);
        std::swap(saved->PeerEscapesAll, zm::Zm.PeerEscapesAll);
        std::swap(saved->Garbage, zm::Zm.Garbage);
        std::swap(saved->XyStarts, zm::Zm.XyStarts);
    }
    ReaderSwap() { std::memset(saved, 0, sizeof *saved); }
    ~ReaderSwap() { delete saved; }
};

struct SendRow {
    const char* name;
    uint32_t window;      // the receiver's buffer in its ZRINIT
    uint32_t back;        // at the first ZEOF the receiver asks for this place (0xFFFFFFFF: none)
    int result;
    int largest;          // the largest subpacket the sender grows to
    bool midway;          // the receiver asks to go back in the middle of a long subpacket
};

class SenderMachine : public Machines, public ::testing::WithParamInterface<SendRow> {};

TEST_P(SenderMachine, SendsTheFileAsTheReceiverAsks) {
    const SendRow& row = GetParam();
    Bytes file(90000);
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
    std::ofstream(dir / "src.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    ScriptedReceiver rx;
    ReaderSwap swap;
    bool asked = false;
    size_t resumedAt = 0;  // the first subpacket after the receiver's ZRPOS
    size_t cutAt = 0;      // characters written when the receiver asked midway
    auto hex = [&](uint8_t type, uint32_t pos, uint8_t f0 = 0) {
        uint8_t header[4];
        zm::PositionHeader(pos, header);
        if (type == zm::ZRINIT) {
            header[zm::ZF0] = f0;
            header[zm::ZF1] = 0;
        }
        zm::PutHexHeader(type, header);
        return TakeOut();
    };
    rx.answer = [&](int type, uint32_t pos) -> Bytes {
        if (type == zm::ZRQINIT) {
            Bytes r = hex(zm::ZRINIT, row.window, zm::CANFDX | zm::CANOVIO | zm::CANFC32);
            return r;
        }
        if (type == -1)
            return hex(zm::ZRPOS, 0);
        if (type == -2)
            return hex(zm::ZACK, pos);
        if (type == zm::ZEOF) {
            if (!asked && row.back != 0xFFFFFFFFu) {
                asked = true;
                resumedAt = rx.lengths.size();
                rx.data.resize(row.back < rx.data.size() ? row.back : rx.data.size());
                return hex(zm::ZRPOS, row.back);
            }
            return hex(zm::ZRINIT, 0, zm::CANFDX | zm::CANOVIO | zm::CANFC32);
        }
        if (type == zm::ZFIN)
            return hex(zm::ZFIN, 0);
        return {};
    };
    if (row.midway)
        rx.midway = [&]() -> Bytes {
            if (cutAt != 0 || rx.lengths.size() < 12 || zm::Zm.DataLength < 2000)
                return {};
            cutAt = rx.written;
            resumedAt = rx.lengths.size();
            return hex(zm::ZRPOS, static_cast<uint32_t>(rx.data.size()));
        };
    dev.SetPeer([&](SimDevice& d) {
        swap.Swap();
        rx.Take(d);
        swap.Swap();
    });
    zmDebug(1);
    zmStartTx(0);
    bool offered = false;
    for (int i = 0; i < 3000 && zmDriver(0) != 0; ++i) {
        if (zmGetParameter(0, ZM_GET_STATE) == ZM_ST_TX_NEXT_FILE) {
            zmOfferFile(0, offered ? nullptr : "src.bin", 1600000000u, 0644);
            offered = true;
        }
    }
    std::string trace;
    char text[100];
    while (zmGetMessage(text, sizeof text))
        trace += std::string(text) + "\n";
    EXPECT_EQ(zmGetParameter(0, ZM_GET_RESULT), row.result) << row.name << "\n" << trace;
    if (row.result != 0)
        return;
    EXPECT_EQ(rx.data, file) << row.name;
    // subpackets start small, grow on a clean line and start small again after a ZRPOS
    ASSERT_FALSE(rx.lengths.empty());
    EXPECT_EQ(rx.lengths.front(), zm::START_SUBPACKET) << row.name;
    EXPECT_EQ(*std::max_element(rx.lengths.begin(), rx.lengths.end()), row.largest) << row.name;
    if (row.midway) {
        // the long subpacket stopped within a piece of the ZRPOS: an empty ZCRCE, then ZDATA
        ASSERT_NE(cutAt, 0u) << row.name;
        auto next = std::upper_bound(rx.headerAt.begin(), rx.headerAt.end(), cutAt);
        ASSERT_NE(next, rx.headerAt.end()) << row.name;
        EXPECT_LT(*next - cutAt, static_cast<size_t>(zm::SEND_PIECE) + 64) << row.name;
        EXPECT_EQ(rx.headers[static_cast<size_t>(next - rx.headerAt.begin())], zm::ZDATA) << row.name;
    }
    if (row.back != 0xFFFFFFFFu || row.midway) {
        ASSERT_LT(resumedAt, rx.lengths.size()) << row.name;
        EXPECT_GT(rx.lengths[resumedAt - 1], zm::START_SUBPACKET) << row.name;
        EXPECT_EQ(rx.lengths[resumedAt], zm::START_SUBPACKET) << row.name;
    }
    // a window is never overrun: ZCRCW at each buffer's end
    if (row.window > 0) {
        int waits = 0;
        for (uint8_t e : rx.ends)
            waits += e == zm::ZCRCW;
        EXPECT_GE(waits, static_cast<int>(file.size() / row.window)) << row.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SenderMachine,
    ::testing::Values(SendRow{"streamed", 0, 0xFFFFFFFFu, 0, 8192, false},
                      SendRow{"window of 4096", 4096, 0xFFFFFFFFu, 0, 4096, false},
                      SendRow{"back to 5000 at the end", 0, 5000, 0, 8192, false},
                      SendRow{"back in a long subpacket", 0, 0xFFFFFFFFu, 0, 8192, true},
                      SendRow{"back past the end", 0, 100000, ZM_PROTOCOL, 0, false}),
    [](const ::testing::TestParamInfo<SendRow>& info) {
        std::string n = info.param.name;
        for (char& c : n)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return n;
    });

}  // namespace
