// The receiver against a scripted sender on the simulated line: whole transfers, the start
// character and its repetition, NAKs, time-outs, CTS waits, and the cases where this receiver
// had to choose (repeated blocks, headers without a length, incomplete blocks, retries, names).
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

TEST_F(RxTest, CanInAnswerToTheStartCharacterCancelsOneCallLater) {
    tx.AddXmodem(Pattern(10));
    Replace(0, 1, Bytes{CAN});
    Start("r.bin", 'C', 0);
    EXPECT_EQ(Step(), 1);
    EXPECT_EQ(Step(), 1);  // the CAN is pushed back
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(Step(), 0);
    EXPECT_EQ(Result(), XY_CANCELLED);
    EXPECT_EQ(tx.cans, 3);
}

TEST_F(RxTest, CanInPlaceOfABlockCancels) {
    tx.AddXmodem(Pattern(300));
    Replace(1, 1, Bytes{CAN});
    Start("r.bin", 'C', 0);
    Run();
    EXPECT_EQ(Result(), XY_CANCELLED);
    EXPECT_EQ(GetFile("r.bin"), Piece(Pattern(300), 0, 128));
}

TEST_F(RxTest, OtherByteInPlaceOfABlockIsOutOfSync) {
    tx.AddXmodem(Pattern(300));
    Replace(1, 1, Bytes{'?'});
    Start("r.bin", 'C', 0);
    Run();
    EXPECT_EQ(Result(), XY_OUT_OF_SYNC);
    EXPECT_EQ(tx.cans, 3);
}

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

TEST_F(RxTest, BadComplementEndsWithBadPacketNumberAndCans) {
    tx.AddXmodem(Pattern(200));
    tx.mutate = [](size_t i, int, Bytes frame) {
        if (i == 1)
            frame[2] ^= 0x01;
        return frame;
    };
    Start("r.bin", NAK, 0);
    Run();
    EXPECT_EQ(Result(), XY_BAD_PACKET_NBR);
    EXPECT_EQ(tx.line, (Bytes{NAK, ACK, CAN, CAN, CAN}));
    EXPECT_EQ(Messages().back(), "!COM1: ERROR -312 (Bad packet number) @ State=0");
}

TEST_F(RxTest, TimeOutAfterAnAckKeepsThePartialFile) {
    Bytes data = Pattern(300);
    tx.AddXmodem(data);
    Replace(1, 1, Bytes{});
    Start("r.bin", 'C', 0);
    Run();
    EXPECT_EQ(Result(), XY_TIMED_OUT);
    EXPECT_GT(Now() - tx.times[1], 4000u);
    EXPECT_LT(Now() - tx.times[1], 5000u);
    EXPECT_EQ(GetFile("r.bin"), Piece(data, 0, 128));
    EXPECT_EQ(plat::testing::OpenFileCount(), 0);
}

// A block that stops after some of its bytes: the wait for the next byte runs out.
struct CutRow {
    const char* name;
    uint8_t startChar;
    size_t keep;  // bytes of the frame that arrive
};
class RxCutFrame : public RxTest, public ::testing::WithParamInterface<CutRow> {};

TEST_P(RxCutFrame, TimesOutSixSecondsAfterTheLastByte) {
    const CutRow& row = GetParam();
    tx.AddXmodem(Pattern(100));
    tx.mutate = [&row](size_t, int, Bytes frame) {
        frame.resize(row.keep);
        return frame;
    };
    Start("r.bin", row.startChar, 0);
    DWORD start = Now();
    Run();
    EXPECT_EQ(Result(), XY_TIMED_OUT);
    EXPECT_GT(Now() - start, 6000u);
    EXPECT_LT(Now() - start, 7000u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RxCutFrame,
    ::testing::Values(CutRow{"NoNumber", 'C', 1}, CutRow{"NoComplement", 'C', 2},
                      CutRow{"NoCheck", NAK, 131}, CutRow{"NoCrc", 'C', 131},
                      CutRow{"NoCrcLowByte", 'C', 132}),
    [](const ::testing::TestParamInfo<CutRow>& info) { return std::string(info.param.name); });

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
    EXPECT_EQ(plat::testing::Calls(plat::testing::Op::FileWrite), 2);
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

INSTANTIATE_TEST_SUITE_P(Texts, RxUnknownLength, ::testing::Values("", "abc", " -5", "-300"));

// ---- incomplete blocks and retries -------------------------------------------------------------
TEST_F(RxTest, IncompleteBlockIsDrainedThenNaked) {
    Bytes data = Pattern(300);
    tx.AddXmodem(data);
    DWORD tailAt = 0;
    tx.mutate = [&](size_t i, int t, Bytes frame) {
        if (i == 1 && t == 1) {
            // 60 bytes now, the rest 700 ms late: it must not be taken for a block start.
            Bytes head(frame.begin(), frame.begin() + 60), tail(frame.begin() + 60, frame.end());
            tailAt = plat::testing::VirtualNow() + 700;
            dev.QueueAt(tailAt, tail);
            return head;
        }
        return frame;
    };
    Start("r.bin", 'C', 0);
    Run();
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(GetFile("r.bin"), Piece(data, 0, 384));
    EXPECT_EQ(xyGetParameter(0, XY_GET_ERROR_COUNT), 1);
    EXPECT_EQ(tx.transmissions[1], 2);
    ASSERT_EQ(tx.line, (Bytes{'C', ACK, NAK, ACK, ACK, ACK}));
    // One wait for the missing byte and a second of quiet after the tail, not a wait per byte.
    DWORD nakAfter = tx.times[2] - tx.times[1];
    EXPECT_GE(nakAfter, 700u + 1000u);
    EXPECT_LT(nakAfter, 700u + 1000u + 700u);
}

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
TEST_F(RxTest, BatchUnderAGivenNameNeverOverwritesAnEarlierFile) {
    std::filesystem::create_directory("sub");
    Bytes one = Pattern(100, 1), two = Pattern(200, 2), three = Pattern(300, 3);
    tx.AddYmodemFile("ONE.TXT", one);
    tx.AddYmodemFile("C:\\X\\two.txt", two);
    tx.AddYmodemFile("/elsewhere/first.bin", three);  // would land on the first file
    tx.AddEnd();
    Start("sub/first.bin", 'C', 1);
    Run();
    EXPECT_EQ(Result(), XY_CANNOT_OPEN);
    EXPECT_EQ(GetFile("sub/first.bin"), one);
    EXPECT_EQ(GetFile("sub/two.txt"), two);
    EXPECT_FALSE(FileThere("ONE.TXT"));
    char name[32];
    xyGetFileName(name, sizeof name);
    EXPECT_STREQ(name, "sub/first.bin");
}

TEST_F(RxTest, SameNameTwiceInABatchIsRefused) {
    Bytes one = Pattern(100, 1);
    tx.AddYmodemFile("a/same.txt", one);
    tx.AddYmodemFile("b/SAME.TXT", Pattern(50, 2));
    tx.AddEnd();
    Start(nullptr, 'C', 1);
    Run();
    EXPECT_EQ(Result(), XY_CANNOT_OPEN);
    EXPECT_EQ(GetFile("same.txt"), one);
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
        NameRow{"Max127", Field(std::string(127, 'm')), 0, std::string(127, 'm')}),
    [](const ::testing::TestParamInfo<NameRow>& info) { return std::string(info.param.name); });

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

TEST_F(RxTest, FailedWriteIsADiskWriteError) {
    tx.AddXmodem(Pattern(300));
    plat::testing::FailNth(plat::testing::Op::FileWrite, 2, 28 /* ENOSPC */);
    Start("r.bin", 'C', 0);
    Run();
    EXPECT_EQ(Result(), XY_DISK_WRITE);
    EXPECT_EQ(GetFile("r.bin").size(), 128u);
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
