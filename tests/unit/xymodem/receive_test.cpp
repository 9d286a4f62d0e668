// The receiver against a scripted sender on the simulated line: whole transfers, the start
// character and its repetition, NAKs, time-outs, CTS waits, and the cases where this receiver
// had to choose (repeated blocks, headers without a length, incomplete blocks, retries, names).
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "xy_fixture.h"

using namespace xyt;

namespace {

class RxTest : public XyTest {
protected:
    ScriptedSender tx;

    void Start(const char* name, uint8_t startChar, int batch) {
        tx.Attach(dev);
        ASSERT_EQ(xyStartRx(0, name, startChar, batch), 1);
    }
    // A transmission of item index replaced by other bytes.
    void Replace(size_t index, int transmission, Bytes bytes) {
        tx.mutate = [=](size_t i, int t, Bytes frame) {
            return (i == index && t == transmission) ? bytes : frame;
        };
    }
    static int Count(const Bytes& line, uint8_t byte) {
        return static_cast<int>(std::count(line.begin(), line.end(), byte));
    }
};

// ---- whole transfers -------------------------------------------------------------------------
struct WholeRow {
    const char* name;
    int batch;
    uint8_t startChar;
    size_t size;
    size_t blockSize;    // the sender's data blocks
    size_t fileLength;   // what arrives
};
class RxWhole : public RxTest, public ::testing::WithParamInterface<WholeRow> {};

TEST_P(RxWhole, ReceivesTheFile) {
    const WholeRow& row = GetParam();
    Bytes data = Pattern(row.size, 7);
    if (row.batch) {
        tx.AddYmodemFile("DIR\\in.bin", data, row.blockSize);
        tx.AddEnd();
        Start(nullptr, row.startChar, 1);
    } else {
        tx.AddXmodem(data, row.blockSize);
        Start("in.bin", row.startChar, 0);
    }
    Run();
    EXPECT_EQ(Result(), 0);
    Bytes expected = Piece(data, 0, row.fileLength);
    EXPECT_EQ(GetFile("in.bin"), expected);
    EXPECT_EQ(plat::testing::OpenFileCount(), 0);

    // The receiver's side of the line: start character, one ACK per block, ACK of the EOT.
    size_t blocks = tx.items.size() - (row.batch ? 3 : 1);
    Bytes line{row.startChar};
    if (row.batch)
        line = Cat({line, Bytes{ACK, row.startChar}});
    line = Cat({line, Bytes(blocks, ACK), Bytes{ACK}});
    if (row.batch)
        line = Cat({line, Bytes{row.startChar, ACK}});
    EXPECT_EQ(tx.line, line);
    char name[32];
    EXPECT_EQ(xyGetFileName(name, sizeof name), 6);
    EXPECT_STREQ(name, "in.bin");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RxWhole,
    ::testing::Values(WholeRow{"XmodemCrc200", 0, 'C', 200, 128, 256},
                      WholeRow{"XmodemSum200", 0, NAK, 200, 128, 256},
                      WholeRow{"XmodemOneByte", 0, 'C', 1, 128, 128},
                      WholeRow{"Xmodem1K3000", 0, 'C', 3000, 1024, 3072},
                      WholeRow{"XmodemPast256Blocks", 0, NAK, 33000, 128, 33024},
                      WholeRow{"Ymodem3000", 1, 'C', 3000, 1024, 3000},
                      WholeRow{"Ymodem1500", 1, 'C', 1500, 1024, 1500},
                      WholeRow{"YmodemSum1500", 1, NAK, 1500, 1024, 1500},
                      WholeRow{"YmodemOneByte", 1, 'C', 1, 1024, 1},
                      WholeRow{"YmodemEmpty", 1, 'C', 0, 1024, 0}),
    [](const ::testing::TestParamInfo<WholeRow>& info) { return std::string(info.param.name); });

TEST_F(RxTest, EmptyXmodemFile) {
    tx.items.push_back({true, 0, {}, false});
    Start("empty.bin", 'C', 0);
    Run();
    EXPECT_EQ(Result(), 0);
    EXPECT_TRUE(FileThere("empty.bin"));
    EXPECT_TRUE(GetFile("empty.bin").empty());
    EXPECT_EQ(tx.line, (Bytes{'C', ACK}));
}

TEST_F(RxTest, BatchOfTwoFilesTakesTheNamesOfTheHeaders) {
    Bytes one = Pattern(700, 1), two = Pattern(1300, 2);
    tx.AddYmodemFile("C:\\UP\\NOTES.TXT", one);
    tx.AddYmodemFile("/usr/data/report.txt", two);
    tx.AddEnd();
    Start(" ", 'C', 1);
    Run();
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(GetFile("NOTES.TXT"), one);
    EXPECT_EQ(GetFile("report.txt"), two);
    char name[32];
    xyGetFileName(name, sizeof name);
    EXPECT_STREQ(name, "report.txt");
}

TEST_F(RxTest, HeaderLengthWithFurtherFieldsReadsTheLength) {
    Bytes data = Pattern(300);
    tx.AddYmodemHeader(HeaderField("x.bin", "300 14567123 100644"));
    tx.AddYmodemData(data, 128);
    tx.AddEnd();
    Start(nullptr, 'C', 1);
    Run();
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(GetFile("x.bin"), data);
    EXPECT_EQ(xyGetParameter(0, XY_GET_FILE_SIZE), 300);
}

TEST_F(RxTest, HeaderIn1024ByteBlockIsAccepted) {
    Bytes data = Pattern(50);
    tx.AddYmodemHeader(HeaderField("big-header.bin", "50", 1024));
    tx.AddYmodemData(data, 128);
    tx.AddEnd();
    Start(nullptr, 'C', 1);
    Run();
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(GetFile("big-header.bin"), data);
}

// ---- the start character ---------------------------------------------------------------------
class RxSilent : public RxTest, public ::testing::WithParamInterface<int> {};

TEST_P(RxSilent, StartCharacterEveryTimeoutSecsWithoutEnd) {
    int secs = GetParam();
    ASSERT_EQ(xySetParameter(0, XY_SET_TIMEOUT_SECS, secs), secs);
    ASSERT_EQ(xyStartRx(0, "r.bin", 'C', 0), 1);
    DWORD start = Now();
    while (Now() - start < 30000) {
        ASSERT_EQ(Step(), 1);
        plat::testing::AdvanceClock(10);
    }
    Bytes w = dev.Written();
    std::vector<DWORD> t = dev.WriteTimes();
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(w, Bytes(w.size(), 'C'));
    EXPECT_EQ(t[0], start);
    for (size_t i = 1; i < t.size(); ++i) {
        EXPECT_GE(t[i] - t[i - 1], static_cast<DWORD>(secs) * 1000u);
        EXPECT_LT(t[i] - t[i - 1], static_cast<DWORD>(secs) * 1000u + 700u);
    }
    EXPECT_EQ(xyAbort(0), 0);
    EXPECT_EQ(Step(), 0);
}

INSTANTIATE_TEST_SUITE_P(Secs, RxSilent, ::testing::Values(4, 1, 10));

// While no sender answers, one call is one empty read: the application's loop (a Ctrl-C, a
// stop) gets its turn within a second, not after the whole time-out.
TEST_F(RxTest, CallWaitingForASenderLastsOneRead) {
    ASSERT_EQ(xySetParameter(0, XY_SET_TIMEOUT_SECS, 10), 10);
    ASSERT_EQ(xyStartRx(0, nullptr, 'C', 1), 1);
    for (int call = 0; call < 40; ++call) {
        DWORD before = Now();
        ASSERT_EQ(Step(), 1);
        EXPECT_LT(Now() - before, 700u) << "call " << call;
    }
    EXPECT_EQ(xyAbort(0), 0);
}

TEST_F(RxTest, StrayByteBringsTheStartCharacterAtTheNextCall) {
    xyDebug(2);
    tx.items.push_back({true, 0, {}, false});
    Replace(0, 1, Bytes{'x'});
    Start("r.bin", 'C', 0);
    EXPECT_EQ(Step(), 1);  // sends 'C'; the sender answers 'x'
    EXPECT_EQ(Step(), 1);  // takes 'x'
    EXPECT_EQ(Step(), 1);  // 'C' again; now the sender answers EOT
    ASSERT_EQ(tx.line, (Bytes{'C', 'C'}));
    EXPECT_LT(tx.times[1] - tx.times[0], 100u);
    EXPECT_TRUE(Contains(Messages(), "COM1: Received x (0x78)"));
    Run();
    EXPECT_EQ(Result(), 0);
}

TEST_F(RxTest, TwoCansInAnswerToTheStartCharacterCancelOneCallLater) {
    tx.AddXmodem(Pattern(10));
    Replace(0, 1, Bytes{CAN, CAN});
    Start("r.bin", 'C', 0);
    EXPECT_EQ(Step(), 1);
    EXPECT_EQ(Step(), 1);  // the CAN is pushed back
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(Step(), 0);
    EXPECT_EQ(Result(), XY_CANCELLED);
    EXPECT_EQ(tx.cans, 3);
}

TEST_F(RxTest, TwoCansInPlaceOfABlockCancel) {
    tx.AddXmodem(Pattern(300));
    Replace(1, 1, Bytes{CAN, CAN});
    Start("r.bin", 'C', 0);
    Run();
    EXPECT_EQ(Result(), XY_CANCELLED);
    EXPECT_EQ(GetFile("r.bin"), Piece(Pattern(300), 0, 128));
}

// A sender stopped in the middle of a block (its check held back or cut off) sends its CANs
// where the rest of the block belongs: that cancels, as two CANs at a block's start do. CANs
// that cannot be a cancel (too few, or part of a block) leave the transfer going.
struct BlockEndRow {
    const char* name;
    uint8_t startChar;
    int checkCut;   // check bytes taken off the block's end
    Bytes behind;   // what follows what is left of it
    bool cancels;
};
class RxBlockEnd : public RxTest, public ::testing::WithParamInterface<BlockEndRow> {};

TEST_P(RxBlockEnd, CansWhereTheBlockEnds) {
    const BlockEndRow& row = GetParam();
    Bytes data = Pattern(300);
    tx.AddXmodem(data);
    tx.mutate = [&row](size_t i, int t, Bytes frame) {
        if (i != 1 || t != 1)
            return frame;
        frame.resize(frame.size() - static_cast<size_t>(row.checkCut));
        return Cat({frame, row.behind});
    };
    Start("r.bin", row.startChar, 0);
    Run(20000);
    if (row.cancels) {
        EXPECT_EQ(Result(), XY_CANCELLED);
        EXPECT_EQ(GetFile("r.bin"), Piece(data, 0, 128));
        EXPECT_EQ(Count(tx.line, NAK), row.startChar == NAK ? 1 : 0);  // only the start
    } else {
        EXPECT_EQ(Result(), 0);
        EXPECT_EQ(GetFile("r.bin"), Piece(data, 0, 384));
        EXPECT_EQ(tx.transmissions[1], 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RxBlockEnd,
    ::testing::Values(
        BlockEndRow{"CansInPlaceOfTheCrc", 'C', 2, Bytes(8, CAN), true},
        BlockEndRow{"CansInPlaceOfTheChecksum", NAK, 1, Bytes(8, CAN), true},
        BlockEndRow{"ThreeCansFromTheCrc", 'C', 2, Bytes(3, CAN), true},
        BlockEndRow{"CansBehindAWholeBlock", 'C', 0, Bytes(8, CAN), true},
        BlockEndRow{"TwoCansBehindAWholeBlock", NAK, 0, Bytes(2, CAN), true},
        BlockEndRow{"CanCrcWithNothingBehind", 'C', 2, Bytes(2, CAN), false},
        BlockEndRow{"CanChecksumAndOneMore", NAK, 1, Bytes(2, CAN), false},
        BlockEndRow{"CansAfterAByteOfTheCrc", 'C', 1, Bytes(8, CAN), false},
        BlockEndRow{"OneCanBehindAWholeBlock", 'C', 0, Bytes{CAN}, false}),
    [](const ::testing::TestParamInfo<BlockEndRow>& info) { return std::string(info.param.name); });

// ---- checks, complements and time-outs -------------------------------------------------------
TEST_F(RxTest, BadCheckIsNakedAndReportedAtLevel0) {
    Bytes data = Pattern(200);
    tx.AddXmodem(data);
    tx.mutate = [](size_t i, int t, Bytes frame) {
        if (i == 0 && t == 1)
            frame.back() ^= 0x40;
        return frame;
    };
    Start("r.bin", 'C', 0);
    Run();
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(GetFile("r.bin"), Piece(data, 0, 256));
    EXPECT_EQ(xyGetParameter(0, XY_GET_ERROR_COUNT), 1);
    EXPECT_EQ(tx.transmissions[0], 2);
    uint16_t good = RefCrc(Piece(data, 0, 128));
    char text[80];
    snprintf(text, sizeof text, "COM1: NAK 1: Bad CS %x", good ^ 0x40);
    EXPECT_EQ(Messages(), std::vector<std::string>{text});
    EXPECT_EQ(tx.line, (Bytes{'C', NAK, ACK, ACK, ACK}));
}

// ---- damage on the line: every kind at every position of a block ------------------------------
// Block 2 of three goes out damaged once; the receiver must NAK it (after the line falls
// quiet) and take the repeat, so the file arrives identical.
enum class Damage { Lost, Flipped, Doubled, Inserted };
struct DamageRow {
    const char* name;
    size_t position;  // in the frame: 0 start byte, 1 number, 2 complement, 3.. data, then checks
};
struct DamageCase {
    Damage kind;
    DamageRow at;
    bool crc;
};
class RxDamage : public RxTest, public ::testing::WithParamInterface<DamageCase> {};

Bytes Damaged(Bytes frame, Damage kind, size_t at) {
    switch (kind) {
    case Damage::Lost: frame.erase(frame.begin() + static_cast<long>(at)); break;
    case Damage::Flipped: frame[at] ^= 0x40; break;
    case Damage::Doubled: frame.insert(frame.begin() + static_cast<long>(at), frame[at]); break;
    case Damage::Inserted: frame.insert(frame.begin() + static_cast<long>(at), 0x5A); break;
    }
    return frame;
}

TEST_P(RxDamage, IsNakedAndTheFileArrivesIdentical) {
    const DamageCase& c = GetParam();
    Bytes data = Pattern(384, 3);
    tx.AddXmodem(data);
    size_t at = c.at.position;
    Damage kind = c.kind;
    tx.mutate = [kind, at](size_t i, int t, Bytes frame) {
        return (i == 1 && t == 1) ? Damaged(frame, kind, at) : frame;
    };
    Start("r.bin", c.crc ? 'C' : NAK, 0);
    Run(20000);
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(GetFile("r.bin"), data);
    EXPECT_GE(tx.transmissions[1] + tx.transmissions[2], 3);  // one repeat, of block 2 or 3
    EXPECT_EQ(tx.cans, 0);
}

const DamageRow kPositions[] = {{"StartByte", 0}, {"Number", 1},      {"Complement", 2},
                                {"FirstData", 3}, {"MiddleData", 67}, {"LastData", 130},
                                {"Check", 131},   {"CrcLow", 132}};

std::vector<DamageCase> AllDamage() {
    std::vector<DamageCase> out;
    for (Damage kind : {Damage::Lost, Damage::Flipped, Damage::Doubled, Damage::Inserted})
        for (const DamageRow& at : kPositions)
            for (bool crc : {true, false})
                if (crc || at.position != 132)  // the checksum is one byte
                    out.push_back({kind, at, crc});
    return out;
}

std::string DamageName(const ::testing::TestParamInfo<DamageCase>& info) {
    static const char* kinds[] = {"Lost", "Flipped", "Doubled", "Inserted"};
    return std::string(kinds[static_cast<int>(info.param.kind)]) + info.param.at.name +
           (info.param.crc ? "Crc" : "Sum");
}

INSTANTIATE_TEST_SUITE_P(Line, RxDamage, ::testing::ValuesIn(AllDamage()), DamageName);

// A byte gained inside a checksum block whose sum then matches by chance (1 in 256 would): the
// real check still follows the block, so the block is damaged all the same and NAKed.
TEST_F(RxTest, BlockWithAByteTooManyIsNakedEvenWhenItsSumMatches) {
    Bytes data = Pattern(384, 3);
    tx.AddXmodem(data);
    tx.mutate = [](size_t i, int t, Bytes frame) {
        if (i != 1 || t != 1)
            return frame;
        // What the receiver takes: 128 data bytes with the gained one at 10, then the last
        // data byte as the check.
        uint8_t sum = 0;
        for (size_t k = 3; k < 3 + 127; ++k)
            sum = static_cast<uint8_t>(sum + frame[k]);
        uint8_t gained = static_cast<uint8_t>(frame[3 + 127] - sum);
        frame.insert(frame.begin() + 3 + 10, gained);
        return frame;
    };
    Start("r.bin", NAK, 0);
    Run(20000);
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(GetFile("r.bin"), data);
    EXPECT_EQ(tx.transmissions[1], 2);
}

// Damage to the line around the blocks: bytes before or after one transmission of an item.
struct AroundRow {
    const char* name;
    size_t item;
    Bytes bytes;
    bool before;  // the bytes go before the item's frame (else after it)
};
class RxAround : public RxTest, public ::testing::WithParamInterface<AroundRow> {};

TEST_P(RxAround, ArrivesIdentical) {
    const AroundRow& row = GetParam();
    Bytes data = Pattern(384, 5);
    tx.AddXmodem(data);
    tx.mutate = [&row](size_t i, int t, Bytes frame) {
        if (i != row.item || t != 1)
            return frame;
        return row.before ? Cat({row.bytes, frame}) : Cat({frame, row.bytes});
    };
    Start("r.bin", 'C', 0);
    Run(20000);
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(GetFile("r.bin"), data);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RxAround,
    ::testing::Values(
        // A stray EOT after a good block is followed by the next block at once: not the end.
        AroundRow{"StrayEotAfterAGoodBlock", 0, {EOT}, false},
        AroundRow{"StrayEotAfterTheLastBlock", 2, {EOT}, false},
        AroundRow{"LoneCanBeforeABlock", 1, {CAN}, true},
        AroundRow{"GarbageBeforeABlock", 1, {0x33, 0x99}, true},
        AroundRow{"GarbageAfterTheEot", 3, {0x5A}, false}),
    [](const ::testing::TestParamInfo<AroundRow>& info) { return std::string(info.param.name); });

TEST_F(RxTest, LoneCanInPlaceOfABlockIsNakedNotACancel) {
    Bytes data = Pattern(300);
    tx.AddXmodem(data);
    Replace(1, 1, Bytes{CAN});
    Start("r.bin", 'C', 0);
    Run();
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(GetFile("r.bin"), Piece(data, 0, 384));
    EXPECT_EQ(tx.transmissions[1], 2);
}

TEST_F(RxTest, OtherByteInPlaceOfABlockIsNaked) {
    Bytes data = Pattern(300);
    tx.AddXmodem(data);
    Replace(1, 1, Bytes{'?'});
    Start("r.bin", 'C', 0);
    Run();
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(GetFile("r.bin"), Piece(data, 0, 384));
    EXPECT_EQ(tx.line, (Bytes{'C', ACK, NAK, ACK, ACK, ACK}));
}

// A block that is damaged every time it goes: the tenth NAK is the last, and the file holds
// what came before it.
struct AlwaysRow {
    const char* name;
    Damage kind;
    size_t position;
};
class RxAlwaysDamaged : public RxTest, public ::testing::WithParamInterface<AlwaysRow> {};

TEST_P(RxAlwaysDamaged, EndsWithRetriesAfterTenNaks) {
    const AlwaysRow& row = GetParam();
    Bytes data = Pattern(300);
    tx.AddXmodem(data);
    tx.mutate = [&row](size_t i, int, Bytes frame) {
        return i == 1 ? Damaged(frame, row.kind, row.position) : frame;
    };
    Start("r.bin", 'C', 0);
    DWORD start = Now();
    Run(20000);
    EXPECT_EQ(Result(), XY_RETRIES);
    EXPECT_EQ(tx.transmissions[1], 11);
    EXPECT_EQ(Count(tx.line, NAK), 10);
    EXPECT_EQ(tx.cans, 3);
    EXPECT_EQ(GetFile("r.bin"), Piece(data, 0, 128));
    EXPECT_LT(Now() - start, 60000u);
    EXPECT_EQ(Messages().back(), "!COM1: ERROR -311 (Retry limit exceeded) @ State=0");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RxAlwaysDamaged,
    ::testing::Values(AlwaysRow{"NoNumber", Damage::Lost, 1},
                      AlwaysRow{"BadComplement", Damage::Flipped, 2},
                      AlwaysRow{"NoCrcLowByte", Damage::Lost, 132},
                      AlwaysRow{"ByteTooMany", Damage::Inserted, 50}),
    [](const ::testing::TestParamInfo<AlwaysRow>& info) { return std::string(info.param.name); });

// A sender that falls silent: the block start is NAKed every TimeoutSecs; after ten NAKs the
// receiver gives up, with the file received so far.
TEST_F(RxTest, SilentSenderAfterAnAckEndsAfterTenNaks) {
    Bytes data = Pattern(300);
    tx.AddXmodem(data);
    tx.mutate = [](size_t i, int, Bytes frame) { return i == 1 ? Bytes{} : frame; };
    Start("r.bin", 'C', 0);
    Run(20000);
    EXPECT_EQ(Result(), XY_TIMED_OUT);
    EXPECT_EQ(Count(tx.line, NAK), 10);
    DWORD after = Now() - tx.times[1];
    EXPECT_GT(after, 11u * 4000u);
    EXPECT_LT(after, 11u * 4700u);
    EXPECT_EQ(GetFile("r.bin"), Piece(data, 0, 128));
    EXPECT_EQ(plat::testing::OpenFileCount(), 0);
}

// In a batch, the start character after a header's ACK or after a file's EOT: a sender that
// stays silent there is given up after ten of them, within a minute.
struct SilentRow {
    const char* name;
    size_t lastAnswered;  // the sender answers up to this item, then falls silent
};
class RxBatchSilent : public RxTest, public ::testing::WithParamInterface<SilentRow> {};

TEST_P(RxBatchSilent, EndsAfterTenStartCharacters) {
    const SilentRow& row = GetParam();
    Bytes data = Pattern(2000);
    tx.AddYmodemFile("s.bin", data);
    tx.AddYmodemFile("t.bin", data);
    tx.AddEnd();
    size_t last = row.lastAnswered;
    DWORD silentFrom = 0;
    tx.transmissions.assign(tx.items.size(), 0);
    dev.SetPeer([&](SimDevice& d) {
        if (tx.Position() > last && !tx.stopped) {
            tx.stopped = true;
            silentFrom = plat::testing::VirtualNow();
        }
        tx.Feed(d);
    });
    ASSERT_EQ(xyStartRx(0, nullptr, 'C', 1), 1);
    Run(20000);
    EXPECT_EQ(Result(), XY_TIMED_OUT);
    EXPECT_GT(Now() - silentFrom, 9u * 4000u);
    EXPECT_LT(Now() - silentFrom, 60000u);
    size_t starts = 0;
    for (size_t i = tx.line.size(); i > 0 && tx.line[i - 1] != ACK; --i)
        starts += tx.line[i - 1] == 'C' ? 1 : 0;
    EXPECT_EQ(starts, 10u);
    EXPECT_EQ(plat::testing::OpenFileCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RxBatchSilent,
    ::testing::Values(SilentRow{"AfterAHeader", 0}, SilentRow{"AfterAnEot", 10}),
    [](const ::testing::TestParamInfo<SilentRow>& info) { return std::string(info.param.name); });

// In a batch an EOT before the header's length has been written is NAKed; a sender that insists
// ends the transfer with a code, never a success, and the file keeps what came.
TEST_F(RxTest, EarlyEotInABatchIsNakedAndNeverASuccess) {
    Bytes data = Pattern(128);
    tx.AddYmodemHeader(HeaderField("e.bin", "1000"));
    tx.AddYmodemData(data, 128);
    tx.AddEnd();
    Start(nullptr, 'C', 1);
    Run(20000);
    EXPECT_EQ(Result(), XY_RETRIES);
    EXPECT_EQ(GetFile("e.bin"), data);
    EXPECT_EQ(tx.transmissions[2], 11);  // the EOT: ten NAKs, then given up
}

TEST_F(RxTest, EarlyEotInABatchOnceThenTheRestArrives) {
    Bytes data = Pattern(300);
    tx.AddYmodemFile("f.bin", data, 128);
    Replace(3, 1, Bytes{EOT});  // the first try at block 3 reads as an EOT
    tx.AddEnd();
    Start(nullptr, 'C', 1);
    Run(20000);
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(GetFile("f.bin"), data);
}

// ---- CTS ---------------------------------------------------------------------------------------
TEST_F(RxTest, BlockAcksWaitForCtsButTheEotAckDoesNot) {
    Bytes data = Pattern(100);
    tx.AddXmodem(data);
    dev.SetModemLines(plat::MS_CTS_ON);
    DWORD raiseAt = 0;
    int acks = 0;
    dev.SetPeer([&](SimDevice& d) {
        tx.Feed(d);
        acks = Count(tx.line, ACK);
        if (raiseAt != 0 && plat::testing::VirtualNow() >= raiseAt && acks == 0)
            d.SetModemLines(plat::MS_CTS_ON);
        if (acks >= 1)
            d.SetModemLines(0);  // down for good once the block is ACKed
    });
    ASSERT_EQ(xyStartRx(0, "r.bin", 'C', 0), 1);
    dev.SetModemLines(0);
    raiseAt = Now() + 3000;
    Run();
    EXPECT_EQ(Result(), 0);
    ASSERT_EQ(tx.line, (Bytes{'C', ACK, ACK}));
    EXPECT_GE(tx.times[1], raiseAt);
    EXPECT_EQ(GetFile("r.bin"), Piece(data, 0, 128));
}

TEST_F(RxTest, CtsThatStaysDownTimesOutTheAck) {
    tx.AddXmodem(Pattern(100));
    dev.SetModemLines(plat::MS_CTS_ON);
    Start("r.bin", 'C', 0);
    dev.SetModemLines(0);
    Run();
    EXPECT_EQ(Result(), XY_TIMED_OUT);
    EXPECT_EQ(tx.line, (Bytes{'C', CAN, CAN, CAN}));
    EXPECT_GT(tx.times[1] - tx.times[0], 10000u);
}

TEST_F(RxTest, EndOfBatchAckDoesNotWaitForCts) {
    tx.AddYmodemFile("z.bin", {});
    tx.AddEnd();
    dev.SetModemLines(plat::MS_CTS_ON);
    dev.SetPeer([&](SimDevice& d) {
        tx.Feed(d);
        if (Count(tx.line, ACK) >= 1)
            d.SetModemLines(0);
    });
    ASSERT_EQ(xyStartRx(0, nullptr, 'C', 1), 1);
    Run();
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(tx.line, (Bytes{'C', ACK, 'C', ACK, 'C', ACK}));
    EXPECT_LT(Now() - tx.times[0], 2000u);
}

// ---- repeated and misnumbered blocks -----------------------------------------------------------
TEST_F(RxTest, RepeatedBlockIsAckedAgainAndDropped) {
    Bytes data = Pattern(256);
    tx.AddXmodem(data);
    tx.items.insert(tx.items.begin() + 1, tx.items[0]);  // block 1 again, as if its ACK was lost
    Start("r.bin", 'C', 0);
    Run();
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(GetFile("r.bin"), data);
    EXPECT_EQ(tx.line, (Bytes{'C', ACK, ACK, ACK, ACK}));
}

TEST_F(RxTest, RepeatedHeaderAsksForTheDataAgainWithoutANewFile) {
    Bytes data = Pattern(200);
    tx.AddYmodemFile("h.bin", data);
    tx.items.insert(tx.items.begin() + 1, tx.items[0]);
    tx.AddEnd();
    Start(nullptr, 'C', 1);
    Run();
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(GetFile("h.bin"), data);
    EXPECT_EQ(plat::testing::Calls(plat::testing::Op::FileCreate), 1);
    EXPECT_EQ(tx.line, (Bytes{'C', ACK, 'C', ACK, 'C', ACK, ACK, ACK, 'C', ACK}));
}

struct NumberRow {
    const char* name;
    int batch;
    std::vector<int> numbers;  // numbers of the data blocks as sent
};
class RxMisnumbered : public RxTest, public ::testing::WithParamInterface<NumberRow> {};

TEST_P(RxMisnumbered, IsOutOfSync) {
    const NumberRow& row = GetParam();
    if (row.batch)
        tx.AddYmodemHeader(HeaderField("m.bin", "1000"));
    for (int n : row.numbers)
        tx.items.push_back({false, n, Pattern(128, static_cast<unsigned>(n)), false});
    tx.items.push_back({true, 0, {}, row.batch != 0});
    Start(row.batch ? nullptr : "m.bin", 'C', row.batch);
    Run();
    EXPECT_EQ(Result(), XY_OUT_OF_SYNC);
    EXPECT_EQ(tx.cans, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RxMisnumbered,
    ::testing::Values(NumberRow{"SkipsABlock", 0, {1, 3}}, NumberRow{"StartsAt2", 0, {2}},
                      NumberRow{"StartsAt0", 0, {0}}, NumberRow{"GoesBack", 0, {1, 2, 3, 1}},
                      NumberRow{"BatchSkips", 1, {1, 3}}, NumberRow{"BatchHeaderAgainLate", 1, {1, 0}}),
    [](const ::testing::TestParamInfo<NumberRow>& info) { return std::string(info.param.name); });

// ---- headers without a usable length -----------------------------------------------------------
class RxUnknownLength : public RxTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RxUnknownLength, WritesWholeDataFields) {
    Bytes data = Pattern(300);
    tx.AddYmodemHeader(HeaderField("u.bin", GetParam()));
    tx.AddYmodemData(data, 128);
    tx.AddEnd();
    Start(nullptr, 'C', 1);
    Run();
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(GetFile("u.bin"), Piece(data, 0, 384));
}

// Lengths past 32 bits are unknown, never wrapped ("4294967306" would wrap to 10).
INSTANTIATE_TEST_SUITE_P(Texts, RxUnknownLength,
                         ::testing::Values("", "abc", " -5", "-300", "4294967306", "2147483648",
                                           "99999999999999999999999", "-4294967306"));

// The modification time that follows the length (octal seconds, as YMODEM senders write it) is
// set on the file once it is complete; a time that is missing, zero or not octal is not.
struct TimeRow {
    const char* name;
    const char* lengthText;
    long long seconds;  // the file's expected time, or -1: left at the time of writing
};
class RxFileTime : public RxTest, public ::testing::WithParamInterface<TimeRow> {};

TEST_P(RxFileTime, ComesFromTheHeader) {
    const TimeRow& row = GetParam();
    Bytes data = Pattern(300);
    tx.AddYmodemHeader(HeaderField("t.bin", row.lengthText));
    tx.AddYmodemData(data, 128);
    tx.AddEnd();
    Start(nullptr, 'C', 1);
    Run();
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(GetFile("t.bin"), data);
    struct stat st {};
    ASSERT_EQ(stat("t.bin", &st), 0);
    if (row.seconds >= 0)
        EXPECT_EQ(static_cast<long long>(st.st_mtime), row.seconds);
    else
        EXPECT_GT(static_cast<long long>(st.st_mtime), 1700000000LL);  // now, not the header's
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RxFileTime,
    ::testing::Values(TimeRow{"Octal", "300 14500000000 100644 0 1 300", 01450000000 * 8LL},
                      TimeRow{"OctalAtTheEnd", "300 1", 1},
                      TimeRow{"Largest", "300 37777777777", 0xFFFFFFFFLL},
                      TimeRow{"None", "300", -1}, TimeRow{"Zero", "300 0 100644", -1},
                      TimeRow{"NotOctal", "300 1458", -1},
                      TimeRow{"TooLarge", "300 40000000000", -1},
                      TimeRow{"TwoSpaces", "300  1450000000", -1}),
    [](const ::testing::TestParamInfo<TimeRow>& info) { return std::string(info.param.name); });

TEST_F(RxTest, AFileThatDoesNotCompleteKeepsItsOwnTime) {
    tx.AddYmodemHeader(HeaderField("p.bin", "1000 1"));
    tx.AddYmodemData(Pattern(128), 128);
    Start(nullptr, 'C', 1);
    Run(20000);
    EXPECT_NE(Result(), 0);
    struct stat st {};
    ASSERT_EQ(stat("p.bin", &st), 0);
    EXPECT_GT(static_cast<long long>(st.st_mtime), 1700000000LL);
}

// ---- incomplete blocks and retries -------------------------------------------------------------
// A block that stops short is NAKed once its missing byte can no longer be on its way: a wait
// that follows the line's character time (at least 100 ms), not a second per byte.
struct ShortRow {
    const char* name;
    int rate;       // XY_SET_LINE_RATE, 0 not known
    DWORD nakAfter; // after the last byte that came
};
class RxShortBlock : public RxTest, public ::testing::WithParamInterface<ShortRow> {};

TEST_P(RxShortBlock, IsNakedWhenTheMissingByteCannotBeComing) {
    const ShortRow& row = GetParam();
    xySetParameter(0, XY_SET_LINE_RATE, row.rate);
    Bytes data = Pattern(300);
    tx.AddXmodem(data);
    DWORD cutAt = 0;
    // Each transmission begins 20 ms after what it answers (an answer and a start byte take
    // 17 ms on the line at 1200 bit/s); the first of block 2 stops after 60 bytes.
    tx.mutate = [&](size_t i, int t, Bytes frame) {
        DWORD at = plat::testing::VirtualNow() + 20;
        if (i == 1 && t == 1) {
            cutAt = at;
            frame.resize(60);
        }
        dev.QueueAt(at, frame);
        return Bytes{};
    };
    Start("r.bin", 'C', 0);
    Run();
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(GetFile("r.bin"), Piece(data, 0, 384));
    EXPECT_EQ(xyGetParameter(0, XY_GET_ERROR_COUNT), 1);
    ASSERT_EQ(tx.line, (Bytes{'C', ACK, NAK, ACK, ACK, ACK}));
    // Counted from the last byte that came, which the receiver reads within a step (10 ms).
    DWORD nakAfter = tx.times[2] - cutAt;
    EXPECT_GE(nakAfter, row.nakAfter);
    EXPECT_LE(nakAfter, row.nakAfter + 12);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RxShortBlock,
    ::testing::Values(ShortRow{"RateNotKnown", 0, 100}, ShortRow{"At115200", 115200, 100},
                      ShortRow{"At1200", 1200, 534}),
    [](const ::testing::TestParamInfo<ShortRow>& info) { return std::string(info.param.name); });

// A complete block with a bad check is NAKed once the line has been quiet for a few
// characters' time (20 ms at least), and a longer pause seen inside a good block (a path that
// pauses) lengthens that quiet for the blocks after it.
TEST_F(RxTest, BadCheckIsNakedAfterTheQuietOfThePath) {
    xySetParameter(0, XY_SET_LINE_RATE, 115200);
    Bytes data = Pattern(128 * 3);
    tx.AddXmodem(data);
    std::vector<DWORD> sentAt;
    tx.mutate = [&](size_t i, int t, Bytes frame) {
        sentAt.push_back(plat::testing::VirtualNow());
        if (i == 0 && t == 1) {
            // A good block whose second half comes 100 ms late: the path pauses.
            Bytes tail(frame.begin() + 70, frame.end());
            dev.QueueAt(plat::testing::VirtualNow() + 100, tail);
            return Bytes(frame.begin(), frame.begin() + 70);
        }
        if (i == 1 && t == 1)
            frame.back() ^= 1;
        if (i == 2 && t == 1)
            frame.back() ^= 1;
        return frame;
    };
    Start("r.bin", 'C', 0);
    Run();
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(GetFile("r.bin"), data);
    ASSERT_EQ(tx.line, (Bytes{'C', ACK, NAK, ACK, NAK, ACK, ACK}));
    // Block 2's NAK: twice the pause seen (up to 100 ms, less the part of it before the receiver
    // looked), not the 20 ms of a line that does not pause.
    DWORD nak = tx.times[2] - sentAt[1];
    EXPECT_GE(nak, 160u);
    EXPECT_LE(nak, 202u);
}

// A sender whose application steps it once a second, or once every three seconds: each block
// begins a step after the answer it follows, and the check of a file's first block (block 0 of
// a batch, block 1 of a single file) a step after its data, as the sender holds it back. The
// receiver waits for all of it: no NAK.
struct SlowRow {
    const char* name;
    int batch;
    DWORD stepMs;
};
class RxSlowSender : public RxTest, public ::testing::WithParamInterface<SlowRow> {};

TEST_P(RxSlowSender, IsWaitedForWithNoNak) {
    const SlowRow& row = GetParam();
    Bytes data = Pattern(3000);
    if (row.batch) {
        tx.AddYmodemFile("f.bin", data);
        tx.AddEnd();
    } else {
        tx.AddXmodem(data);
    }
    DWORD step = row.stepMs;
    tx.mutate = [&, step](size_t i, int, Bytes frame) {
        DWORD at = plat::testing::VirtualNow() + step;
        const SendItem& item = tx.items[i];
        bool first = item.number == (row.batch ? 0 : 1) && !item.eot;
        if (first) {
            size_t checkAt = frame.size() - 2;
            dev.QueueAt(at, Bytes(frame.begin(), frame.begin() + static_cast<long>(checkAt)));
            dev.QueueAt(at + step, Bytes(frame.begin() + static_cast<long>(checkAt), frame.end()));
        } else {
            dev.QueueAt(at, frame);
        }
        return Bytes{};
    };
    Start(row.batch ? nullptr : "f.bin", 'C', row.batch);
    Run(20000);
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(GetFile("f.bin"), row.batch ? data : Piece(data, 0, 3072));
    EXPECT_EQ(Count(tx.line, NAK), 0);
    EXPECT_EQ(xyGetParameter(0, XY_GET_ERROR_COUNT), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RxSlowSender,
    ::testing::Values(SlowRow{"YmodemEverySecond", 1, 1000},
                      SlowRow{"YmodemEveryThreeSeconds", 1, 3000},
                      SlowRow{"XmodemEverySecond", 0, 1000},
                      SlowRow{"XmodemEveryThreeSeconds", 0, 3000}),
    [](const ::testing::TestParamInfo<SlowRow>& info) { return std::string(info.param.name); });

TEST_F(RxTest, TenNaksInARowEndWithRetries) {
    tx.AddXmodem(Pattern(100));
    tx.mutate = [](size_t, int, Bytes frame) {
        frame.back() ^= 1;
        return frame;
    };
    Start("r.bin", 'C', 0);
    Run();
    EXPECT_EQ(Result(), XY_RETRIES);
    EXPECT_EQ(Count(tx.line, NAK), 10);
    EXPECT_EQ(xyGetParameter(0, XY_GET_ERROR_COUNT), 10);
    EXPECT_EQ(tx.cans, 3);
    EXPECT_EQ(Messages().back(), "!COM1: ERROR -311 (Retry limit exceeded) @ State=0");
}

TEST_F(RxTest, NaksCountAgainForEachBlock) {
    Bytes data = Pattern(128 * 3);
    tx.AddXmodem(data);
    tx.mutate = [](size_t, int t, Bytes frame) {
        if (t <= 9 && frame.size() > 1)
            frame.back() ^= 1;  // nine bad copies of every block
        return frame;
    };
    Start("r.bin", 'C', 0);
    Run(20000);
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(GetFile("r.bin"), data);
    EXPECT_EQ(xyGetParameter(0, XY_GET_ERROR_COUNT), 27);
}

// ---- names -------------------------------------------------------------------------------------
std::string HeaderName() {
    char name[130] = "";
    int n = xyGetHeaderName(name, sizeof name - 1);
    name[n] = '\0';
    return name;
}

TEST_F(RxTest, BatchUnderAGivenNameNeverOverwritesAnEarlierFile) {
    std::filesystem::create_directory("sub");
    Bytes one = Pattern(100, 1), two = Pattern(200, 2), three = Pattern(300, 3);
    tx.AddYmodemFile("ONE.TXT", one);
    tx.AddYmodemFile("C:\\X\\two.txt", two);
    tx.AddYmodemFile("/elsewhere/first.bin", three);  // would land on the first file
    tx.AddEnd();
    Start("sub/first.bin", 'C', 1);
    Run();
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(GetFile("sub/first.bin"), one);
    EXPECT_EQ(GetFile("sub/two.txt"), two);
    EXPECT_EQ(GetFile("sub/first.bin.1"), three);
    EXPECT_FALSE(FileThere("ONE.TXT"));
    char name[32];
    xyGetFileName(name, sizeof name);
    EXPECT_STREQ(name, "sub/first.bin.1");
    EXPECT_EQ(HeaderName(), "first.bin");
}

// A name that repeats one of the batch takes the first free suffix; names that differ in case
// only are two files here (exact names); nothing created earlier in the batch is emptied.
TEST_F(RxTest, RepeatedNamesInABatchTakeASuffix) {
    std::vector<std::pair<std::string, Bytes>> sent = {
        {"a/same.txt", Pattern(100, 1)}, {"b/same.txt", Pattern(50, 2)},
        {"same.txt", Pattern(70, 3)},    {"Makefile", Pattern(30, 4)},
        {"makefile", Pattern(40, 5)},    {"same.txt.1", Pattern(20, 6)}};
    for (const auto& f : sent)
        tx.AddYmodemFile(f.first, f.second);
    tx.AddEnd();
    Start(nullptr, 'C', 1);
    std::vector<std::string> m;
    for (int call = 0; call < 5000 && Step() != 0; ++call) {
        for (const std::string& text : Messages())
            m.push_back(text);
        plat::testing::AdvanceClock(10);
    }
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(GetFile("same.txt"), sent[0].second);
    EXPECT_EQ(GetFile("same.txt.1"), sent[1].second);
    EXPECT_EQ(GetFile("same.txt.2"), sent[2].second);
    EXPECT_EQ(GetFile("Makefile"), sent[3].second);
    EXPECT_EQ(GetFile("makefile"), sent[4].second);
    EXPECT_EQ(GetFile("same.txt.1.1"), sent[5].second);
    EXPECT_EQ(CountOf(m, "COM1: Stored as 'same.txt.2' (the name repeats one of this batch)"), 1);
    EXPECT_EQ(HeaderName(), "same.txt.1");
}

// An application that moves each file away as it completes gets the repeated name again.
TEST_F(RxTest, RepeatedNameWhoseFileWasMovedAwayIsCreatedAgain) {
    Bytes one = Pattern(100, 1), two = Pattern(50, 2);
    tx.AddYmodemFile("same.txt", one);
    tx.AddYmodemFile("same.txt", two);
    tx.AddEnd();
    Start(nullptr, 'C', 1);
    bool moved = false;
    for (int call = 0; call < 5000 && Step() != 0; ++call) {
        if (!moved && State() == 300 && FileThere("same.txt")) {
            std::filesystem::rename("same.txt", "taken.txt");
            moved = true;
        }
        plat::testing::AdvanceClock(10);
    }
    EXPECT_TRUE(moved);
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(GetFile("taken.txt"), one);
    EXPECT_EQ(GetFile("same.txt"), two);
    EXPECT_FALSE(FileThere("same.txt.1"));
}

// No table limits a batch: 1,100 files arrive, each under its own name.
TEST_F(RxTest, LongBatchArrivesWhole) {
    const int files = 1100;
    for (int i = 0; i < files; ++i)
        tx.AddYmodemFile("f" + std::to_string(i), Pattern(1 + i % 3, static_cast<unsigned>(i)));
    tx.AddEnd();
    Start(nullptr, 'C', 1);
    Run(files * 20);
    EXPECT_EQ(Result(), 0);
    int there = 0;
    for (int i = 0; i < files; ++i)
        there += GetFile("f" + std::to_string(i)) ==
                 Pattern(1 + i % 3, static_cast<unsigned>(i));
    EXPECT_EQ(there, files);
}

TEST_F(RxTest, ExistingFileFromBeforeTheBatchIsReplaced) {
    PutFile("old.txt", Pattern(999));
    Bytes data = Pattern(10);
    tx.AddYmodemFile("old.txt", data);
    tx.AddEnd();
    Start(nullptr, 'C', 1);
    Run();
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(GetFile("old.txt"), data);
}

struct NameRow {
    const char* name;
    Bytes field;
    int result;
    std::string created;  // the file that is to exist afterwards, or empty
};
class RxHeaderName : public RxTest, public ::testing::WithParamInterface<NameRow> {};

TEST_P(RxHeaderName, IsBoundedAndKeptInTheReceivingDirectory) {
    const NameRow& row = GetParam();
    tx.AddYmodemHeader(row.field);
    tx.AddYmodemData(Pattern(10), 128);
    tx.AddEnd();
    Start(nullptr, 'C', 1);
    Run();
    EXPECT_EQ(Result(), row.result);
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        made.push_back(entry.path().filename().string());
    if (row.created.empty()) {
        EXPECT_TRUE(made.empty());
    } else {
        EXPECT_EQ(made, std::vector<std::string>{row.created});
    }
    EXPECT_EQ(plat::testing::Calls(plat::testing::Op::FileCreate), row.created.empty() ? 0 : 1);
    EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "evil.txt"));
}

Bytes Field(const std::string& name, size_t size = 128) { return HeaderField(name, "10", size); }

INSTANTIATE_TEST_SUITE_P(
    Rows, RxHeaderName,
    ::testing::Values(
        NameRow{"NoNulInField", Bytes(128, 'a'), XY_CANNOT_OPEN, ""},
        NameRow{"TooLongAfterBaseName", Field(std::string(128, 'L'), 1024), XY_CANNOT_OPEN, ""},
        NameRow{"LongPathShortName", Field(std::string(300, '/') + "ok.bin", 1024), 0, "ok.bin"},
        NameRow{"EmptyAfterBaseName", Field("dir/"), XY_CANNOT_OPEN, ""},
        NameRow{"Dot", Field("."), XY_CANNOT_OPEN, ""},
        NameRow{"DotDot", Field(".."), XY_CANNOT_OPEN, ""},
        NameRow{"DriveDotDot", Field("C:.."), XY_CANNOT_OPEN, ""},
        NameRow{"ClimbingPath", Field("../../evil.txt"), 0, "evil.txt"},
        NameRow{"AbsolutePath", Field("/tmp/abs.txt"), 0, "abs.txt"},
        NameRow{"Max127", Field(std::string(127, 'm')), 0, std::string(127, 'm')},
        // Control and formatting characters each become '_': raw, they would reach a terminal
        // or make one name look like another.
        NameRow{"Escape", Field("ok\x1b[2J.txt"), 0, "ok_[2J.txt"},
        NameRow{"CarriageReturn", Field("ok.txt\r\x1b[Kspoof.txt"), 0, "ok.txt__[Kspoof.txt"},
        NameRow{"LineFeed", Field("a\nb.txt"), 0, "a_b.txt"},
        NameRow{"Tab", Field("a\tb.txt"), 0, "a_b.txt"},
        NameRow{"Delete", Field("a\x7f.txt"), 0, "a_.txt"},
        NameRow{"C1Csi", Field("a\xc2\x9b" "2J.txt"), 0, "a_2J.txt"},
        NameRow{"RightToLeftOverride", Field("invoice\xe2\x80\xaetxt.exe"), 0, "invoice_txt.exe"},
        NameRow{"ZeroWidthSpaceAndBom", Field("a\xe2\x80\x8b" "b\xef\xbb\xbf.txt"), 0, "a_b_.txt"},
        NameRow{"TagCharacter", Field("t\xf3\xa0\x80\x81.txt"), 0, "t_.txt"},
        NameRow{"OnlyControls", Field("\x01\x02"), 0, "__"},
        NameRow{"NotUtf8StaysAsItIs", Field("a\x9b\xff.txt"), 0, "a\x9b\xff.txt"},
        NameRow{"ControlOnlyInTheDirectory", Field("d\x01r/fine.txt"), 0, "fine.txt"},
        NameRow{"HighBytesAreNoControls", Field("caf\xc3\xa9.txt"), 0, "caf\xc3\xa9.txt"},
        NameRow{"NoBreakSpaceIsKept", Field("a\xc2\xa0" "b"), 0, "a\xc2\xa0" "b"}),
    [](const ::testing::TestParamInfo<NameRow>& info) { return std::string(info.param.name); });

TEST_F(RxTest, NameMadeSafeIsSaidAndTheHeaderNameKept) {
    Bytes one = Pattern(10, 1), two = Pattern(20, 2);
    tx.AddYmodemFile("dir/ctl\x1bname.txt", one);
    tx.AddYmodemFile("other.txt", two);
    tx.AddEnd();
    Start(nullptr, 'C', 1);
    std::vector<std::string> m;
    std::vector<std::string> headerNames;
    for (int call = 0; call < 5000 && Step() != 0; ++call) {
        for (const std::string& text : Messages())
            m.push_back(text);
        if (headerNames.empty() || headerNames.back() != HeaderName())
            headerNames.push_back(HeaderName());
        plat::testing::AdvanceClock(10);
    }
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(GetFile("ctl_name.txt"), one);
    EXPECT_EQ(GetFile("other.txt"), two);
    EXPECT_EQ(CountOf(m, "COM1: Stored as 'ctl_name.txt' (control characters in the name)"), 1);
    EXPECT_EQ(headerNames, (std::vector<std::string>{"", "ctl\x1bname.txt", "other.txt"}));
}

TEST_F(RxTest, GivenNameLongerThan127IsRefusedAtTheFirstStep) {
    for (int batch = 0; batch <= 1; ++batch) {
        SCOPED_TRACE(batch);
        std::string name(128, 'g');
        ASSERT_EQ(xyStartRx(0, name.c_str(), 'C', batch), 1);
        EXPECT_EQ(Step(), 0);
        EXPECT_EQ(Result(), XY_CANNOT_OPEN);
        EXPECT_EQ(dev.TakeWritten(), (Bytes{CAN, CAN, CAN}));
        EXPECT_EQ(plat::testing::Calls(plat::testing::Op::FileCreate), 0);
    }
}

TEST_F(RxTest, GivenNameWithAControlCharacterIsRefusedAtTheFirstStep) {
    for (const char* name : {"bad\x1b.bin", "bad\r.bin", "bad\x7f.bin"}) {
        for (int batch = 0; batch <= 1; ++batch) {
            SCOPED_TRACE(batch);
            ASSERT_EQ(xyStartRx(0, name, 'C', batch), 1);
            EXPECT_EQ(Step(), 0);
            EXPECT_EQ(Result(), XY_CANNOT_OPEN);
            EXPECT_EQ(plat::testing::Calls(plat::testing::Op::FileCreate), 0);
        }
    }
}

// Releasing the port ends a transfer that is still running, and closes its file.
TEST_F(RxTest, ReleaseDuringATransferEndsItAndClosesTheFile) {
    for (int batch = 0; batch <= 1; ++batch) {
        SCOPED_TRACE(batch);
        ScriptedSender sender;
        if (batch)
            sender.AddYmodemFile("rel.bin", Pattern(5000));
        else
            sender.AddXmodem(Pattern(5000));
        sender.Attach(dev);
        ASSERT_EQ(xyStartRx(0, batch ? nullptr : "rel.bin", 'C', batch), 1);
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(Step(), 1);
        ASSERT_EQ(plat::testing::OpenFileCount(), 1);
        EXPECT_EQ(xyRelease(0), 0);
        EXPECT_EQ(plat::testing::OpenFileCount(), 0);
        ASSERT_EQ(xyAcquire(0), 0);
        EXPECT_EQ(Result(), XY_ABORTED);
        EXPECT_EQ(State(), 0);
        EXPECT_EQ(Step(), 0);
    }
}

TEST_F(RxTest, SingleFileWithoutANameCannotOpen) {
    const char* names[] = {nullptr, "", " r.bin"};
    for (const char* name : names) {
        ASSERT_EQ(xyStartRx(0, name, 'C', 0), 1);
        EXPECT_EQ(Step(), 0);
        EXPECT_EQ(Result(), XY_CANNOT_OPEN);
    }
    EXPECT_FALSE(FileThere("r.bin"));
}

// ---- the disk ----------------------------------------------------------------------------------
TEST_F(RxTest, ShortWriteIsADiskWriteError) {
    tx.AddXmodem(Pattern(300));
    plat::testing::SetDiskSpace(200);
    Start("r.bin", 'C', 0);
    Run();
    EXPECT_EQ(Result(), XY_DISK_WRITE);
    EXPECT_EQ(tx.cans, 3);
    EXPECT_EQ(Messages().back(), "!COM1: ERROR -317 (Disk write error) @ State=0");
}

// The data go to the file 8 KiB at a time: the second write fails at the block that fills
// 16 KiB, which is then not answered; the first 8 KiB stay.
TEST_F(RxTest, FailedWriteIsADiskWriteError) {
    tx.AddXmodem(Pattern(3 * 8192));
    plat::testing::FailNth(plat::testing::Op::FileWrite, 2, 28 /* ENOSPC */);
    Start("r.bin", 'C', 0);
    Run();
    EXPECT_EQ(Result(), XY_DISK_WRITE);
    EXPECT_EQ(tx.cans, 3);
    EXPECT_EQ(GetFile("r.bin"), Piece(Pattern(3 * 8192), 0, 8192));
    EXPECT_EQ(std::count(tx.line.begin(), tx.line.end(), ACK), 8192 / 128 * 2 - 1);
}

// Data kept for a later write reach the file however the transfer ends: at its end (in one
// write), at an abort by the application (and at a cancel, TwoCansInPlaceOfABlockCancel).
TEST_F(RxTest, KeptDataAreWrittenAtTheEnd) {
    tx.AddXmodem(Pattern(1000));
    Start("r.bin", 'C', 0);
    Run();
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(GetFile("r.bin"), Piece(Pattern(1000), 0, 1024));
    EXPECT_EQ(plat::testing::Calls(plat::testing::Op::FileWrite), 1);
}

TEST_F(RxTest, KeptDataAreWrittenAtAnAbort) {
    tx.AddXmodem(Pattern(1000));
    Start("r.bin", 'C', 0);
    for (int i = 0; i < 100 && xyGetParameter(0, XY_GET_BLOCK_NBR) < 4; ++i)
        ASSERT_EQ(Step(), 1);
    EXPECT_EQ(xyAbort(0), 0);
    EXPECT_EQ(Result(), XY_ABORTED);
    EXPECT_EQ(GetFile("r.bin"), Piece(Pattern(1000), 0, 3 * 128));
}

TEST_F(RxTest, FileThatCannotBeCreated) {
    plat::testing::FailNth(plat::testing::Op::FileCreate, 1, 13 /* EACCES */);
    ASSERT_EQ(xyStartRx(0, "r.bin", 'C', 0), 1);
    EXPECT_EQ(Step(), 0);
    EXPECT_EQ(Result(), XY_CANNOT_OPEN);
}

// ---- traces and the interface ----------------------------------------------------------------
TEST_F(RxTest, Level2TracesTheComparison) {
    xyDebug(2);
    Bytes data = Pattern(10);
    tx.AddXmodem(data);
    Start("r.bin", NAK, 0);
    std::vector<std::string> m;
    for (int call = 0; call < 100 && Step() != 0; ++call) {
        for (const std::string& s : Messages())
            m.push_back(s);
        plat::testing::AdvanceClock(10);
    }
    char text[80];
    unsigned sum = RefSum(Piece(data, 0, 128));
    snprintf(text, sizeof text, "COM1: Packet: Expected=1, Got=1: Size=128 CS: Expected=%x, Got=%x",
             sum, sum);
    EXPECT_TRUE(Contains(m, text));
    EXPECT_TRUE(Contains(m, "COM1: Received \x01 (0x1)"));
}

TEST_F(RxTest, StartTraceAtLevel1) {
    xyDebug(1);
    ASSERT_EQ(xyStartRx(0, "r.bin", 'C', 1), 1);
    EXPECT_EQ(Messages(), std::vector<std::string>{
                              "COM1:xyStartRx:FileName='r.bin' NCGchar=C BatchFlag=1"});
}

TEST_F(RxTest, WrongPortChangesNothing) {
    ASSERT_EQ(xyStartRx(0, "r.bin", 'C', 0), 1);
    EXPECT_EQ(xyStartRx(3, "q.bin", 'C', 0), XY_NOT_ACTIVE);
    EXPECT_EQ(State(), 300);
    char name[16];
    xyGetFileName(name, sizeof name);
    EXPECT_STREQ(name, "r.bin");
}

}  // namespace
