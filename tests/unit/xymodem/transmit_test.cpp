// The sender against a scripted receiver on the simulated line: the exact bytes of whole
// transfers, repetitions, time-outs, the hold-back of a file's first check, CTS pacing and the
// choices made where the protocol leaves room.
#include <filesystem>

#include "xy_fixture.h"

using namespace xyt;

namespace {

class TxTest : public XyTest {
protected:
    ScriptedReceiver rx;

    // Starts sending name with the receiver's start character queued.
    void Start(const std::string& name, int oneK, int batch, uint8_t startChar = 'C') {
        rx.crc = startChar == 'C';
        rx.batch = batch != 0;
        rx.Attach(dev);
        dev.Queue(Bytes{startChar});
        ASSERT_EQ(xyStartTx(0, name.c_str(), oneK, batch), 1);
    }

    // Expected line of a file sent in blocks of the sizes given (data padded with PAD).
    static Bytes DataFrames(const Bytes& data, const std::vector<size_t>& sizes, bool crc) {
        Bytes out;
        size_t at = 0;
        int number = 1;
        for (size_t size : sizes) {
            Bytes frame = Frame(number++, Piece(data, at, size), crc);
            out.insert(out.end(), frame.begin(), frame.end());
            at += size;
        }
        return out;
    }
};

// ---- whole transfers, byte for byte --------------------------------------------------------
struct WholeRow {
    const char* name;
    size_t size;
    int oneK;
    int batch;
    uint8_t startChar;
    std::vector<size_t> blockSizes;
};

class TxWhole : public TxTest, public ::testing::WithParamInterface<WholeRow> {};

TEST_P(TxWhole, SendsExactlyTheseBytes) {
    const WholeRow& row = GetParam();
    Bytes data = Pattern(row.size);
    PutFile("f.bin", data);
    Start("f.bin", row.oneK, row.batch, row.startChar);
    Run();
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(State(), 0);

    bool crc = row.startChar == 'C';
    Bytes expected;
    if (row.batch)
        expected = Frame(0, HeaderField("f.bin", std::to_string(row.size)), crc);
    expected = Cat({expected, DataFrames(data, row.blockSizes, crc), Bytes{EOT}});
    if (row.batch)
        expected = Cat({expected, Frame(0, Bytes(128, 0), crc)});
    EXPECT_EQ(rx.line, expected);
    EXPECT_EQ(xyGetParameter(0, XY_GET_FILE_SIZE), row.batch ? 0 : static_cast<int>(row.size));
    EXPECT_EQ(plat::testing::OpenFileCount(), 0);
}

const std::vector<size_t> k128x8(8, 128);
INSTANTIATE_TEST_SUITE_P(
    Rows, TxWhole,
    ::testing::Values(
        WholeRow{"Crc200Single", 200, 0, 0, 'C', {128, 128}},
        WholeRow{"Sum200Single", 200, 0, 0, NAK, {128, 128}},
        WholeRow{"OneByteSingle", 1, 0, 0, 'C', {128}},
        WholeRow{"OneKflagIgnoredOff3000Single", 3000, 0, 0, 'C',
                 std::vector<size_t>(24, 128)},
        WholeRow{"OneKflag3000Single", 3000, 1, 0, 'C',
                 {1024, 1024, 128, 128, 128, 128, 128, 128, 128, 128}},
        WholeRow{"Batch3000", 3000, 0, 1, 'C',
                 {1024, 1024, 128, 128, 128, 128, 128, 128, 128, 128}},
        WholeRow{"Batch3000Checksum", 3000, 0, 1, NAK,
                 {1024, 1024, 128, 128, 128, 128, 128, 128, 128, 128}},
        WholeRow{"Batch1500", 1500, 0, 1, 'C', {1024, 128, 128, 128, 128}},
        WholeRow{"BatchOneByte", 1, 0, 1, 'C', {128}},
        WholeRow{"BatchEmptyFile", 0, 0, 1, 'C', {}}),
    [](const ::testing::TestParamInfo<WholeRow>& info) { return std::string(info.param.name); });

TEST_F(TxTest, BatchWithEmptyNameOnlyClosesTheBatch) {
    Start("", 0, 1);
    Run();
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(rx.line, Frame(0, Bytes(128, 0), true));
}

TEST_F(TxTest, EmptyFileInSingleModeEndsWithDiskRead) {
    PutFile("e.bin", {});
    Start("e.bin", 0, 0);
    Run();
    EXPECT_EQ(Result(), XY_DISK_READ);
    EXPECT_EQ(rx.line, (Bytes{CAN, CAN, CAN}));
    EXPECT_TRUE(Contains(Messages(), "!COM1: ERROR -306 (Disk read error) @ State=0"));
    EXPECT_EQ(plat::testing::OpenFileCount(), 0);
}

TEST_F(TxTest, PadCharFillsTheLastBlock) {
    xySetParameter(0, XY_SET_PAD_CHAR, 0x00);
    Bytes data = Pattern(10);
    PutFile("p.bin", data);
    Start("p.bin", 0, 0);
    Run();
    ASSERT_EQ(rx.blocks.size(), 1u);
    EXPECT_EQ(rx.blocks[0].data, Piece(data, 0, 128, 0x00));
}

// ---- NAKs and repetitions --------------------------------------------------------------------
// A 1024-byte block that is NAKed or not answered goes again as 128-byte blocks of the same
// data, numbered on; 1024-byte blocks come back after 32 clean answers.
class TxFallBack : public TxTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TxFallBack, FailedLongBlockGoesAgainIn128ByteBlocks) {
    bool silent = GetParam();
    Bytes data = Pattern(12000);
    PutFile("f.bin", data);
    rx.answer = [silent](const SeenBlock& b, int transmission) {
        if (b.number == 0)
            return Bytes{ACK, 'C'};
        if (b.number == 1 && b.start == STX && transmission == 1)
            return silent ? Bytes{} : Bytes{NAK};
        return Bytes{ACK};
    };
    Start("f.bin", 0, 1);
    Run(20000);
    EXPECT_EQ(Result(), 0);
    // Every block once, numbered on, holding the file in order (one failed transmission aside).
    ASSERT_GE(rx.blocks.size(), 3u);
    EXPECT_EQ(rx.blocks[1].start, STX);
    Bytes got;
    std::vector<uint8_t> starts;
    for (size_t i = 2; i < rx.blocks.size() - 1; ++i) {
        EXPECT_EQ(rx.blocks[i].number, static_cast<int>(i) - 1) << "block " << i;
        got.insert(got.end(), rx.blocks[i].data.begin(), rx.blocks[i].data.end());
        starts.push_back(rx.blocks[i].start);
    }
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 12000), data);
    // The retry and 32 clean 128-byte blocks, then 1024-byte blocks again while the file lasts.
    size_t shortRun = 0;
    while (shortRun < starts.size() && starts[shortRun] == SOH)
        ++shortRun;
    EXPECT_EQ(shortRun, 33u);
    ASSERT_LT(shortRun, starts.size());
    EXPECT_EQ(starts[shortRun], STX);
}

INSTANTIATE_TEST_SUITE_P(NakOrSilence, TxFallBack, ::testing::Values(false, true));

// The transmissions of a block are settable (ten, as sioxfer uses); the default is four.
TEST_F(TxTest, TransmissionsOfABlockAreSettable) {
    xySetParameter(0, XY_SET_BLOCK_TRIES, 10);
    PutFile("f.bin", Pattern(300));
    rx.answer = [](const SeenBlock&, int) { return Bytes{NAK}; };
    Start("f.bin", 0, 0);
    Run();
    EXPECT_EQ(Result(), XY_RETRIES);
    EXPECT_EQ(rx.blocks.size(), 10u);
}

// An answer that came before the block could have reached the receiver (at the known rate)
// answers something earlier: a doubled ACK of the block before, a doubled NAK. It is dropped
// and traced, and the block's own answer is taken.
struct EarlyRow {
    const char* name;
    Bytes answer;  // to the first transmission of block 2
};
class TxEarlyAnswer : public TxTest, public ::testing::WithParamInterface<EarlyRow> {};

TEST_P(TxEarlyAnswer, IsDroppedAndTheBlocksOwnAnswerTaken) {
    const EarlyRow& row = GetParam();
    xyDebug(1);
    xySetParameter(0, XY_SET_LINE_RATE, 115200);
    Bytes data = Pattern(400);
    PutFile("f.bin", data);
    Bytes first = row.answer;
    // Each answer comes once the block has crossed (133 bytes, 12 ms); the copy of the first
    // answer to block 2 a few milliseconds after it, when the next transmission has begun.
    int copies = 0;
    rx.answer = [&, first](const SeenBlock& b, int transmission) {
        Bytes a = (b.number == 2 && transmission == 1) ? first : Bytes{ACK};
        dev.QueueAt(Now() + 12, a);
        if (b.number == 2 && copies++ == 0)
            dev.QueueAt(Now() + 15, a);  // the line doubled it
        return Bytes{};
    };
    Start("f.bin", 0, 0);
    std::vector<std::string> seen;
    for (int i = 0; i < 5000 && Step() != 0; ++i) {
        std::vector<std::string> m = Messages();
        seen.insert(seen.end(), m.begin(), m.end());
        plat::testing::AdvanceClock(1);
    }
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(rx.blocks.size(), first == Bytes{NAK} ? 5u : 4u);
    EXPECT_EQ(rx.blocks.back().number, 4);
    EXPECT_TRUE(Contains(seen, std::string("COM1: Packet ") +
                                         (first == Bytes{NAK} ? "2" : "3") + ": early " +
                                         (first == Bytes{NAK} ? "15H" : "6H") + " dropped"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TxEarlyAnswer,
    ::testing::Values(EarlyRow{"DoubledAck", {ACK}}, EarlyRow{"DoubledNak", {NAK}}),
    [](const ::testing::TestParamInfo<EarlyRow>& info) { return std::string(info.param.name); });

TEST_F(TxTest, FourTransmissionsThenRetryLimit) {
    xyDebug(1);
    PutFile("f.bin", Pattern(300));
    rx.answer = [](const SeenBlock&, int) { return Bytes{NAK}; };
    Start("f.bin", 0, 0);
    Run();
    EXPECT_EQ(Result(), XY_RETRIES);
    EXPECT_EQ(rx.blocks.size(), 4u);
    EXPECT_EQ(rx.cans, 3);
    std::vector<std::string> m = Messages();
    EXPECT_EQ(CountOf(m, "COM1: Packet 1 NAKed"), 4);
    EXPECT_EQ(m.back(), "!COM1: ERROR -311 (Retry limit exceeded) @ State=0");
}

// A 'C' in answer to block 0 or 1 is a receiver asking for the block again.
struct CRow {
    const char* name;
    int batch;
    int number;  // the block answered with 'C' on its first transmission
    bool asNak;  // taken as a NAK (else as a damaged answer)
};
class TxStartCharAnswer : public TxTest, public ::testing::WithParamInterface<CRow> {};

TEST_P(TxStartCharAnswer, AsksForTheBlockAgain) {
    const CRow& row = GetParam();
    xyDebug(1);
    PutFile("f.bin", Pattern(400));
    int target = row.number;
    rx.answer = [target](const SeenBlock& b, int transmission) {
        bool closing = b.number == 0 && b.data[0] == 0;
        if (b.number == target && transmission == 1 && !closing)
            return Bytes{'C'};
        if (b.number == 0 && b.data[0] != 0)
            return Bytes{ACK, 'C'};
        return Bytes{ACK};
    };
    Start("f.bin", 0, row.batch);
    Run();
    EXPECT_EQ(Result(), 0);
    std::vector<std::string> m = Messages();
    if (row.asNak) {
        EXPECT_EQ(CountOf(m, "COM1: Packet " + std::to_string(row.number) + " NAKed"), 1);
    } else {
        // Later, a 'C' is a damaged answer: the block goes again all the same.
        EXPECT_TRUE(Contains(m, "COM1:Packet 2 expects ACK/NAK not 43H"));
    }
    EXPECT_EQ(xyGetParameter(0, XY_GET_ERROR_COUNT), row.batch ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TxStartCharAnswer,
    ::testing::Values(CRow{"HeaderBlock", 1, 0, true}, CRow{"Block1Single", 0, 1, true},
                      CRow{"Block1Batch", 1, 1, true}, CRow{"Block2", 0, 2, false}),
    [](const ::testing::TestParamInfo<CRow>& info) { return std::string(info.param.name); });

// Answers that are not ACK or NAK on a bad line, and cancels. Each row gives the receiver's
// answers to the first transmissions of block 1 (then ACKs); the file must arrive whole unless
// the row cancels.
struct AnswerRow {
    const char* name;
    std::vector<Bytes> answers;  // to transmissions 1, 2, ... of block 1
    int result;
    size_t transmissions;        // of block 1
    const char* message;         // at trace level 1, or empty
};
class TxAnswer : public TxTest, public ::testing::WithParamInterface<AnswerRow> {};

TEST_P(TxAnswer, DamagedOrLostIsANakAndTwoCansCancel) {
    const AnswerRow& row = GetParam();
    xyDebug(1);
    Bytes data = Pattern(300);
    PutFile("f.bin", data);
    std::vector<Bytes> answers = row.answers;
    rx.answer = [answers](const SeenBlock& b, int transmission) {
        size_t t = static_cast<size_t>(transmission);
        if (b.number == 1 && t <= answers.size())
            return answers[t - 1];
        return Bytes{ACK};
    };
    Start("f.bin", 0, 0);
    Run(20000);
    EXPECT_EQ(Result(), row.result);
    size_t ones = 0;
    for (const SeenBlock& b : rx.blocks)
        ones += b.number == 1 ? 1 : 0;
    EXPECT_EQ(ones, row.transmissions);
    if (row.message[0] != '\0') {
        EXPECT_TRUE(Contains(Messages(), row.message));
    }
    if (row.result == 0) {
        EXPECT_EQ(rx.cans, 0);
        ASSERT_EQ(rx.blocks.back().number, 3);
        EXPECT_EQ(rx.blocks.back().data, Piece(data, 256, 128));
    } else {
        EXPECT_EQ(rx.cans, 3);
        // No block goes out after the cancel.
        EXPECT_EQ(rx.blocks.back().number, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TxAnswer,
    ::testing::Values(
        AnswerRow{"Stray", {{'x'}}, 0, 2, "COM1:Packet 1 expects ACK/NAK not 78H"},
        AnswerRow{"HighByte", {{0xE4}}, 0, 2, "COM1:Packet 1 expects ACK/NAK not ffffffe4H"},
        AnswerRow{"DamagedAck", {{ACK ^ 0x10}}, 0, 2, "COM1:Packet 1 expects ACK/NAK not 16H"},
        AnswerRow{"DamagedNak", {{NAK ^ 0x01}}, 0, 2, "COM1:Packet 1 expects ACK/NAK not 14H"},
        AnswerRow{"LostAck", {{}}, 0, 2, ""},
        AnswerRow{"LostNak", {{}, {}}, 0, 3, ""},
        AnswerRow{"GarbageBeforeAck", {{0x55, ACK}}, 0, 2, ""},
        AnswerRow{"LoneCan", {{CAN}}, 0, 2, "COM1:Packet 1 expects ACK/NAK not 18H"},
        AnswerRow{"LoneCanBeforeAck", {{CAN, ACK}}, 0, 1, ""},
        AnswerRow{"TwoCans", {{CAN, CAN}}, XY_CANCELLED, 1, ""},
        AnswerRow{"NakThenCans", {{NAK, CAN, CAN, CAN}}, XY_CANCELLED, 1, ""},
        AnswerRow{"FourDamaged", {{'x'}, {'x'}, {'x'}, {'x'}}, XY_RETRIES, 4, ""},
        AnswerRow{"FourLost", {{}, {}, {}, {}}, XY_TIMED_OUT, 4, ""},
        AnswerRow{"ThreeLostThenDamaged", {{}, {}, {}, {'x'}}, XY_RETRIES, 4, ""}),
    [](const ::testing::TestParamInfo<AnswerRow>& info) { return std::string(info.param.name); });

// A receiver's Ctrl-C: the ACK of a block, then CANs. They are among the characters the sender
// drops before the next block's check, and end the transfer there, wherever the block is.
class TxAckThenCans : public TxTest, public ::testing::WithParamInterface<int> {};

TEST_P(TxAckThenCans, CancelWithinOneBlock) {
    int batch = GetParam();
    PutFile("f.bin", Pattern(5000));
    rx.answer = [batch](const SeenBlock& b, int) {
        if (b.number == 2)
            return Bytes{ACK, CAN, CAN, CAN, CAN, CAN, CAN, CAN, CAN};
        if (batch && b.number == 0)
            return Bytes{ACK, 'C'};
        return Bytes{ACK};
    };
    Start("f.bin", 0, batch);
    Run();
    EXPECT_EQ(Result(), XY_CANCELLED);
    // Block 3 went out, but not its check (the three CANs of the end follow its data).
    EXPECT_EQ(rx.blocks.back().number, 3);
    EXPECT_FALSE(rx.blocks.back().checkOk);
}

INSTANTIATE_TEST_SUITE_P(Modes, TxAckThenCans, ::testing::Values(0, 1));

TEST_F(TxTest, CansInPlaceOfTheEotAckCancel) {
    PutFile("f.bin", Pattern(100));
    rx.eotAnswer = [](int) { return Bytes{CAN, CAN}; };
    Start("f.bin", 0, 0);
    Run();
    EXPECT_EQ(Result(), XY_CANCELLED);
    EXPECT_EQ(rx.eotTicks.size(), 1u);
}

// ---- time-outs -------------------------------------------------------------------------------
TEST_F(TxTest, NoAnswerToABlockSendsItAgainEveryTenSeconds) {
    PutFile("f.bin", Pattern(300));
    rx.answer = [](const SeenBlock&, int) { return Bytes{}; };
    Start("f.bin", 0, 0);
    Run();
    EXPECT_EQ(Result(), XY_TIMED_OUT);
    ASSERT_EQ(rx.blocks.size(), 4u);
    for (size_t i = 1; i < 4; ++i) {
        DWORD waited = rx.blocks[i].firstIndex == 0 ? 0 : rx.times[rx.blocks[i].firstIndex] -
                                                               rx.blocks[i - 1].checkTick;
        EXPECT_GT(waited, 10000u);
        EXPECT_LT(waited, 11000u);
    }
    DWORD last = rx.times.back() - rx.blocks[3].checkTick;  // the first of the three CANs
    EXPECT_GT(last, 10000u);
    EXPECT_LT(last, 11000u);
}

TEST_F(TxTest, TenUnansweredEotsASecondApartThenNoEotAck) {
    xyDebug(1);
    PutFile("f.bin", Pattern(100));
    rx.eotAnswer = [](int) { return Bytes{}; };
    Start("f.bin", 0, 0);
    Run();
    EXPECT_EQ(Result(), XY_NO_EOT_ACK);
    ASSERT_EQ(rx.eotTicks.size(), 10u);
    for (size_t i = 1; i < rx.eotTicks.size(); ++i) {
        DWORD gap = rx.eotTicks[i] - rx.eotTicks[i - 1];
        EXPECT_GT(gap, 1000u);
        EXPECT_LT(gap, 1700u);
    }
    std::vector<std::string> m = Messages();
    EXPECT_TRUE(Contains(m, "COM1: EOT was not ACKed"));
    EXPECT_EQ(m.back(), "!COM1: ERROR -307 (EOT character not ACKed) @ State=0");
}

TEST_F(TxTest, NakToEotIsDroppedAndTheEotRepeatedAfterASecond) {
    xyDebug(1);
    PutFile("f.bin", Pattern(100));
    rx.eotAnswer = [](int nth) { return nth == 1 ? Bytes{NAK} : Bytes{ACK}; };
    Start("f.bin", 0, 0);
    Run();
    EXPECT_EQ(Result(), 0);
    ASSERT_EQ(rx.eotTicks.size(), 2u);
    EXPECT_GT(rx.eotTicks[1] - rx.eotTicks[0], 1000u);
    EXPECT_TRUE(Contains(Messages(), "COM1: EOT was ACKed"));
}

TEST_F(TxTest, NoStartCharacterWithinSixtySeconds) {
    xyDebug(1);
    PutFile("f.bin", Pattern(100));
    rx.Attach(dev);
    dev.Queue(std::string("A"));
    dev.QueueAt(START_TICKS + 30000, Bytes{0xE4});
    ASSERT_EQ(xyStartTx(0, "f.bin", 0, 0), 1);
    DWORD start = Now();
    Run();
    EXPECT_EQ(Result(), XY_NO_STARTUP);
    EXPECT_GT(Now() - start, 60000u);
    EXPECT_LT(Now() - start, 61000u);
    std::vector<std::string> m = Messages();
    EXPECT_TRUE(Contains(m, "COM1: !!! Received NCG = 41H"));
    EXPECT_TRUE(Contains(m, "COM1: !!! Received NCG = ffffffe4H"));
    std::string full =
        "!COM1: ERROR -304 (Expected startup character (NAK or 'C') not received) @ State=0";
    EXPECT_EQ(m.back(), full.substr(0, 79));
    EXPECT_EQ(rx.line, (Bytes{CAN, CAN, CAN}));
}

TEST_F(TxTest, HeaderAckedWithoutNewStartCharacter) {
    xyDebug(1);
    PutFile("f.bin", Pattern(100));
    rx.answer = [](const SeenBlock&, int) { return Bytes{ACK}; };
    Start("f.bin", 0, 1);
    Run();
    EXPECT_EQ(Result(), XY_NO_STARTUP);
    ASSERT_EQ(rx.blocks.size(), 1u);
    DWORD waited = Now() - rx.blocks[0].checkTick;
    EXPECT_GT(waited, 60000u);
    EXPECT_LT(waited, 61000u);
    EXPECT_TRUE(Contains(Messages(), "COM1: 'Restart' after packet 0"));
}

// The header's ACK came with its 'C' lost, and the receiver's time-out sends NAK: the data keep
// the CRC the header went with (a checksum would be refused for ever).
TEST_F(TxTest, NakAfterACrcHeaderKeepsTheCrc) {
    PutFile("f.bin", Pattern(300));
    rx.answer = [](const SeenBlock& b, int) {
        return b.number == 0 ? Bytes{ACK, NAK} : Bytes{ACK};
    };
    Start("f.bin", 0, 1);
    Run();
    EXPECT_EQ(Result(), 0);
    ASSERT_GE(rx.blocks.size(), 3u);
    for (const SeenBlock& b : rx.blocks)
        EXPECT_TRUE(b.checkOk) << "block " << b.number;
}

// A line faster than the rate it was given (a USB device that ignores it, a pseudo-terminal):
// the first answer comes "too soon", nothing follows it, and it is taken after a second; the
// rate is not trusted after that, and every block goes once.
TEST_F(TxTest, LineFasterThanItsRateLosesOneSecondOnce) {
    xyDebug(1);
    xySetParameter(0, XY_SET_LINE_RATE, 1200);
    PutFile("f.bin", Pattern(1000));
    rx.answer = [&](const SeenBlock&, int) {
        dev.QueueAt(Now() + 12, Bytes{ACK});
        return Bytes{};
    };
    Start("f.bin", 0, 0);
    DWORD start = Now();
    std::vector<std::string> seen;
    for (int i = 0; i < 5000 && Step() != 0; ++i) {
        std::vector<std::string> m = Messages();
        seen.insert(seen.end(), m.begin(), m.end());
        plat::testing::AdvanceClock(1);
    }
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(rx.blocks.size(), 8u);
    EXPECT_EQ(CountOf(seen, "COM1: Packet 1: early 6H taken, the line is fast"), 1);
    EXPECT_LT(Now() - start, 3500u);  // at 1200 bit/s the file alone would take 9 s
}

// At 9600 bit/s a 1024-byte block takes 1072 ms on the line, longer than one empty read: its
// answer is awaited from the call that sent it on, its tries counted once the block can have
// crossed, so no call ends empty-handed in between; an answer that does not come still costs
// one empty read (550 ms) past that time.
TEST_F(TxTest, AnswerToABlockLongerThanAnEmptyReadIsAwaitedInTheCallThatSentIt) {
    xySetParameter(0, XY_SET_LINE_RATE, 9600);
    PutFile("f.bin", Pattern(3 * 1024));
    bool answerBlock2 = true;
    rx.answer = [&](const SeenBlock& b, int) {
        if (b.number != 2 || answerBlock2)
            dev.QueueAt(Now() + 1072 + 300, Bytes{ACK});
        return Bytes{};
    };
    Start("f.bin", 1, 0);
    // Calls that ended with the answer still to come after an empty read's time.
    int emptyAnswerWaits = 0;
    for (int i = 0; i < 1000 && Step() != 0; ++i) {
        bool waiting = State() == 212 && !rx.blocks.empty();
        emptyAnswerWaits += waiting && Now() - rx.blocks.back().checkTick >= 550 ? 1 : 0;
        plat::testing::AdvanceClock(1);  // the first check is held back for a while
    }
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(rx.blocks.size(), 3u);
    EXPECT_EQ(emptyAnswerWaits, 0);

    answerBlock2 = false;
    Start("f.bin", 1, 0);
    for (int i = 0; i < 1000 && rx.blocks.size() < 5; ++i) {
        Step();
        plat::testing::AdvanceClock(1);
    }
    ASSERT_EQ(rx.blocks.back().number, 2);
    Step();  // the call that sent block 2 ended at its ninth pass, before the wait
    EXPECT_EQ(State(), 212);
    EXPECT_EQ(Now() - rx.blocks.back().checkTick, 1072u + 550u);
}

// An application that steps the sender once a second: a block once begun goes out whole in
// that step (the held-back check of a file's first block aside), wherever the nine passes of
// a step fall, so a receiver never waits a step for the rest of a block.
TEST_F(TxTest, SlowStepsNeverCutABlock) {
    for (int batch = 0; batch <= 1; ++batch) {
        SCOPED_TRACE(batch ? "batch" : "single");
        rx = ScriptedReceiver();
        PutFile("f.bin", Pattern(6000));
        Start("f.bin", 1, batch);
        Run(2000, 1000);
        EXPECT_EQ(Result(), 0);
        ASSERT_GT(rx.blocks.size(), 8u);
        for (const SeenBlock& b : rx.blocks) {
            DWORD began = rx.times[b.firstIndex];
            EXPECT_EQ(b.lastDataTick, began) << "block " << b.number;
            bool first = b.number == (batch ? 0 : 1);
            if (!first) {
                EXPECT_EQ(b.checkTick, began) << "block " << b.number;
            }
        }
    }
}

// A steady stream of noise in place of the start character: the 60 s still end the wait, at
// the start and after the header's ACK, and the noise is read in bulk (the clock moves in the
// sender's own pauses, not a byte per call).
class TxStartUnderNoise : public TxTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TxStartUnderNoise, EndsWithNoStartupAtSixtySeconds) {
    bool afterHeader = GetParam();
    PutFile("f.bin", Pattern(100));
    bool noisy = !afterHeader;
    DWORD from = Now();
    uint8_t noise = afterHeader ? 'x' : 0x00;
    rx.answer = [&](const SeenBlock&, int) {
        noisy = true;  // the header is ACKed, then noise only
        from = Now();
        return Bytes{ACK};
    };
    // 64 bytes of noise every millisecond the clock moves (faster than any line).
    dev.SetPeer([&](SimDevice& d) {
        rx.Feed(d);
        if (noisy && d.Pending() < 4096)
            d.Queue(Bytes(64, noise));
    });
    if (!afterHeader)
        dev.Queue(Bytes(64, noise));
    else
        dev.Queue(Bytes{'C'});
    ASSERT_EQ(xyStartTx(0, "f.bin", 0, afterHeader ? 1 : 0), 1);
    int calls = Run(5000, 1);
    EXPECT_EQ(Result(), XY_NO_STARTUP);
    EXPECT_GT(Now() - from, 60000u);
    EXPECT_LT(Now() - from, 61000u);
    EXPECT_LT(calls, 2000);  // about one 55 ms pause a call
}

INSTANTIATE_TEST_SUITE_P(AtStartOrAfterHeader, TxStartUnderNoise, ::testing::Values(false, true));

// ---- the hold-back of a file's first check, and CTS pacing ---------------------------------
TEST_F(TxTest, FirstBlockCheckIsHeldBackIntoALaterCall) {
    for (int batch = 0; batch <= 1; ++batch) {
        SCOPED_TRACE(batch ? "batch" : "single");
        rx = ScriptedReceiver();
        PutFile("f.bin", Pattern(300));
        Start("f.bin", 0, batch);
        std::vector<size_t> lineAfterCall;
        for (int call = 0; call < 200 && xyDriver(0) != 0; ++call) {
            lineAfterCall.push_back(rx.line.size());
            plat::testing::AdvanceClock(10);
        }
        ASSERT_EQ(Result(), 0);
        auto callOf = [&](size_t index) {
            size_t call = 0;
            while (call < lineAfterCall.size() && lineAfterCall[call] <= index)
                ++call;
            return call;
        };
        const SeenBlock& first = rx.blocks[0];
        size_t size = first.data.size();
        size_t lastData = first.firstIndex + 2 + size;
        EXPECT_GE(first.checkTick - first.lastDataTick, 125u);
        EXPECT_GT(callOf(lastData + 1), callOf(lastData));
        const SeenBlock& second = rx.blocks[1];
        EXPECT_EQ(second.checkTick, second.lastDataTick);
        size_t secondLast = second.firstIndex + 2 + second.data.size();
        EXPECT_EQ(callOf(secondLast + 1), callOf(secondLast));
    }
}

TEST_F(TxTest, CtsPacingStopsBeforeByte31UntilCtsIsUp) {
    PutFile("f.bin", Pattern(300));
    dev.SetModemLines(plat::MS_CTS_ON);
    DWORD raisedAt = 0;
    dev.SetPeer([&](SimDevice& d) {
        rx.Feed(d);
        // Down once bytes 0 to 30 of block 1 are out; up again half a second later.
        if (rx.line.size() == 3 + 31 && raisedAt == 0) {
            d.SetModemLines(0);
            raisedAt = plat::testing::VirtualNow() + 500;
        }
        if (raisedAt != 0 && plat::testing::VirtualNow() >= raisedAt)
            d.SetModemLines(plat::MS_CTS_ON);
    });
    dev.Queue(Bytes{'C'});
    ASSERT_EQ(xyStartTx(0, "f.bin", 0, 0), 1);
    Run();
    EXPECT_EQ(Result(), 0);
    ASSERT_GT(rx.times.size(), 35u);
    EXPECT_LT(rx.times[33], raisedAt);
    EXPECT_GE(rx.times[34], raisedAt);
}

TEST_F(TxTest, CtsThatStaysDownTimesOutAfterTenSeconds) {
    PutFile("f.bin", Pattern(300));
    dev.SetModemLines(plat::MS_CTS_ON);
    rx.Attach(dev);
    dev.Queue(Bytes{'C'});
    ASSERT_EQ(xyStartTx(0, "f.bin", 0, 0), 1);
    dev.SetModemLines(0);  // pacing was decided at the start
    DWORD start = Now();
    Run();
    EXPECT_EQ(Result(), XY_TIMED_OUT);
    // The header bytes and data bytes 0..30 went out without CTS, then the three CANs.
    Bytes data = Pattern(300);
    Bytes expected = Cat({Bytes{SOH, 1, 0xFE}, Bytes(data.begin(), data.begin() + 31),
                          Bytes{CAN, CAN, CAN}});
    EXPECT_EQ(rx.line, expected);
    EXPECT_GT(Now() - start, 10000u);
}

TEST_F(TxTest, InterruptEndsAWaitForCtsAtOnce) {
    PutFile("f.bin", Pattern(300));
    dev.SetModemLines(plat::MS_CTS_ON);
    volatile sig_atomic_t interrupt = 0;
    plat::SetInterruptFlag(&interrupt);
    DWORD interruptAt = 0;
    dev.SetPeer([&](SimDevice& d) {
        rx.Feed(d);
        if (rx.line.size() == 3 + 31 && interruptAt == 0) {
            d.SetModemLines(0);  // held down for good
            interruptAt = plat::testing::VirtualNow() + 1000;
        }
        if (interruptAt != 0 && plat::testing::VirtualNow() >= interruptAt)
            interrupt = 1;
    });
    dev.Queue(Bytes{'C'});
    ASSERT_EQ(xyStartTx(0, "f.bin", 0, 0), 1);
    Run();
    plat::SetInterruptFlag(nullptr);
    EXPECT_EQ(Result(), SIO_WIN32_ERROR);
    ASSERT_NE(interruptAt, 0u);
    EXPECT_LT(Now() - interruptAt, 100u);
}

TEST_F(TxTest, NoPacingWhenCtsWasDownAtTheStart) {
    PutFile("f.bin", Pattern(300));
    dev.SetModemLines(0);
    Start("f.bin", 0, 0);
    Run();
    EXPECT_EQ(Result(), 0);
}

// ---- waiting and the passes of a call ---------------------------------------------------------
TEST_F(TxTest, EmptyReadCostsTenSlotsAndAnArrivingCharacterIsTakenAtOnce) {
    PutFile("f.bin", Pattern(10));
    rx.Attach(dev);
    ASSERT_EQ(xyStartTx(0, "f.bin", 0, 0), 1);
    DWORD start = Now();
    EXPECT_EQ(Step(), 1);  // 201, 202, then one empty read in 203
    EXPECT_EQ(Now() - start, 550u);

    start = Now();
    dev.QueueAt(start + 123, Bytes{'C'});
    EXPECT_EQ(Step(), 1);
    EXPECT_EQ(State(), 204);
    EXPECT_LE(Now() - start, 124u);
    EXPECT_GE(Now() - start, 123u);
}

TEST_F(TxTest, ACallRunsAtMostNinePasses) {
    PutFile("f.bin", Pattern(1000));
    Start("f.bin", 0, 0);
    for (int i = 0; i < 20 && State() != 211; ++i)
        Step();
    ASSERT_EQ(State(), 211);  // block 1 held back
    plat::testing::AdvanceClock(200);
    // 211 and 212 of block 1, then 213, 214, 205, 208, 209, 210 and 211 of block 2: nine.
    EXPECT_EQ(Step(), 1);
    EXPECT_EQ(State(), 212);
    EXPECT_EQ(rx.blocks.size(), 2u);
    EXPECT_EQ(Step(), 1);  // the next call takes the ACK of block 2 and goes on
    EXPECT_GE(rx.blocks.size(), 3u);
}

// ---- files and names -------------------------------------------------------------------------
TEST_F(TxTest, MissingFileCannotBeOpened) {
    Start("absent.bin", 0, 0);
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Result(), XY_CANNOT_OPEN);
    EXPECT_EQ(Messages(), std::vector<std::string>{"!COM1: ERROR -302 (Cannot open file) @ State=0"});
}

TEST_F(TxTest, NameLongerThan127IsRefusedNotCut) {
    std::string name(127, 'n');
    PutFile(name.substr(0, 127), Pattern(10));  // the name it would be cut to exists
    Start(name + "x", 0, 1);
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Result(), XY_CANNOT_OPEN);
    EXPECT_EQ(rx.line, (Bytes{CAN, CAN, CAN}));
}

// A path of exactly n characters naming a 5-byte file.
static std::string PathOfLength(size_t n) {
    std::string file = (n % 2) ? "f" : "ff";
    std::string path;
    while (path.size() + file.size() < n)
        path += "./";
    return path + file;
}

TEST_F(TxTest, HeaderThatDoesNotFit128BytesGoesAs1024ByteBlock) {
    for (size_t length : {125u, 126u, 127u}) {
        SCOPED_TRACE(length);
        rx = ScriptedReceiver();
        std::string name = PathOfLength(length);
        ASSERT_EQ(name.size(), length);
        PutFile(name, Pattern(5));
        Start(name, 0, 1);
        Run();
        ASSERT_EQ(Result(), 0);
        ASSERT_FALSE(rx.blocks.empty());
        size_t size = length + 2 < 128 ? 128 : 1024;  // name, NUL, "5" and a zero after it
        EXPECT_EQ(rx.blocks[0].start, size == 128 ? SOH : STX);
        EXPECT_EQ(rx.blocks[0].data, HeaderField(name, "5", size));
        EXPECT_EQ(rx.blocks.back().data, Bytes(128, 0));
    }
}

TEST_F(TxTest, FileOf2GiBIsRefused) {
    PutFile("big.bin", {});
    std::filesystem::resize_file("big.bin", 2147483648ull);  // sparse
    Start("big.bin", 0, 1);
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Result(), XY_CANNOT_OPEN);
    EXPECT_EQ(plat::testing::OpenFileCount(), 0);

    std::filesystem::resize_file("big.bin", 2147483647ull);
    ASSERT_EQ(xyStartTx(0, "big.bin", 0, 1), 1);
    EXPECT_EQ(Step(), 1);
    EXPECT_EQ(xyGetParameter(0, XY_GET_FILE_SIZE), 2147483647);
    xyAbort(0);
    EXPECT_EQ(plat::testing::OpenFileCount(), 0);
}

TEST_F(TxTest, StartingAgainDropsTheRunningTransferAndItsFile) {
    PutFile("f.bin", Pattern(300));
    ASSERT_EQ(xyStartTx(0, "f.bin", 0, 0), 1);
    EXPECT_EQ(Step(), 1);  // file open, waiting for the start character
    EXPECT_EQ(plat::testing::OpenFileCount(), 1);
    ASSERT_EQ(xyStartTx(0, "f.bin", 0, 0), 1);
    EXPECT_EQ(plat::testing::OpenFileCount(), 0);
    EXPECT_EQ(State(), 201);
}

// ---- failures of the line ----------------------------------------------------------------------
TEST_F(TxTest, WriteFailureEndsWithTheSerialCodeAndTriesTheCans) {
    PutFile("f.bin", Pattern(300));
    Start("f.bin", 0, 0);
    EXPECT_EQ(Step(), 1);  // the start character is taken
    plat::testing::FailNth(plat::testing::Op::WriteFile, 1, 5 /* EIO */);
    EXPECT_EQ(Step(), 0);
    EXPECT_EQ(Result(), SIO_WIN32_ERROR);
    EXPECT_EQ(State(), 0);
    EXPECT_EQ(rx.line, (Bytes{CAN, CAN, CAN}));
    EXPECT_EQ(Messages(),
              std::vector<std::string>{"!COM1: OVIK Error -103 (Win32Error) @ State=0"});
    EXPECT_EQ(plat::testing::OpenFileCount(), 0);
}

TEST_F(TxTest, ReadOnAClosedPortSendsNoCanAndNamesTheState) {
    for (int level : {0, 2}) {
        SCOPED_TRACE(level);
        PutFile("f.bin", Pattern(300));
        if (level != 0) {
            ASSERT_EQ(SioReset(0, 4096, 4096), 0);
        }
        xyDebug(level);
        ASSERT_EQ(xyStartTx(0, "f.bin", 0, 0), 1);
        EXPECT_EQ(Step(), 1);  // waiting in 203
        Messages();
        SioDone(0);
        int writes = plat::testing::Calls(plat::testing::Op::WriteFile);
        EXPECT_EQ(Step(), 0);
        EXPECT_EQ(Result(), SIO_PORT_NOT_OPEN);
        EXPECT_EQ(plat::testing::Calls(plat::testing::Op::WriteFile), writes);
        std::string state = level == 2 ? "203" : "0";
        EXPECT_EQ(Messages(), std::vector<std::string>{
                                  "!COM1: Port Error -3 (Port not open) @ State=" + state});
    }
}

// ---- traces --------------------------------------------------------------------------------
TEST_F(TxTest, StateTraceAtLevel2ShowsEachStateOnceWithItsTicks) {
    xyDebug(2);
    PutFile("f.bin", Pattern(10));
    ASSERT_EQ(xyStartTx(0, "f.bin", 0, 0), 1);
    Messages();
    EXPECT_EQ(Step(), 1);
    std::vector<std::string> m = Messages();
    ASSERT_GE(m.size(), 4u);
    std::string ticks = std::to_string(START_TICKS);
    EXPECT_EQ(m[0], "COM1: xyDriver: Tics = " + ticks + ", State = 201");
    EXPECT_EQ(m[1], "COM1: xyDriver: Tics = " + ticks + ", State = 202");
    EXPECT_EQ(m[2], "COM1:TX FileName='f.bin' Size=10 ");
    EXPECT_EQ(m[3], "COM1: xyDriver: Tics = " + ticks + ", State = 203");
    EXPECT_EQ(Step(), 1);  // still waiting in 203: nothing new
    EXPECT_TRUE(Messages().empty());

    xyAbort(0);
    EXPECT_EQ(Step(), 0);
    EXPECT_EQ(Messages(), std::vector<std::string>{"COM1: xyDriver: Tics = " +
                                                   std::to_string(Now()) + ", State = 0"});
    EXPECT_EQ(Step(), 0);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(TxTest, Level1HasProgressButNoStateTrace) {
    xyDebug(1);
    PutFile("f.bin", Pattern(10));
    Start("f.bin", 1, 0);
    Run();
    EXPECT_EQ(Result(), 0);
    std::vector<std::string> m = Messages();
    EXPECT_EQ(m, (std::vector<std::string>{
                     "COM1:xyStartTx:FileName='f.bin' OneKflag=1 BatchFlag=0",
                     "COM1:TX FileName='f.bin' Size=10 ", "COM1: !!! Received NCG = 43H",
                     "COM1: EOT was ACKed"}));
}

TEST_F(TxTest, Level2TracesBlocksAndEot) {
    xyDebug(2);
    Bytes data = Pattern(10);
    PutFile("f.bin", data);
    Start("f.bin", 0, 0, NAK);
    Run();
    std::vector<std::string> m = Messages();
    char sent[80];
    snprintf(sent, sizeof sent, "COM1: Sent packet 1 Size=128 NCG=%c CS=%x", NAK,
             RefSum(Piece(data, 0, 128)));
    EXPECT_TRUE(Contains(m, sent));
    EXPECT_TRUE(Contains(m, "COM1: Packet 1 ACKed"));
    EXPECT_TRUE(Contains(m, "SEND: EOT"));
}

TEST_F(TxTest, LongNamesInMessagesAreCutTo79Characters) {
    xyDebug(1);
    std::string name(100, 'q');
    ASSERT_EQ(xyStartTx(0, name.c_str(), 0, 0), 1);
    char buffer[200];
    ASSERT_EQ(xyGetMessage(buffer, sizeof buffer), 1);
    std::string full = "COM1:xyStartTx:FileName='" + name + "' OneKflag=0 BatchFlag=0";
    EXPECT_EQ(std::string(buffer), full.substr(0, 79));
}

TEST_F(TxTest, WrongPortIsRefused) {
    EXPECT_EQ(xyStartTx(1, "f.bin", 0, 0), XY_NOT_ACTIVE);
    int calls = xyGetParameter(9, XY_GET_DRIVER_CALLS);
    EXPECT_EQ(xyDriver(1), XY_NOT_ACTIVE);
    EXPECT_EQ(xyGetParameter(9, XY_GET_DRIVER_CALLS), calls + 1);
    EXPECT_EQ(xyDriver(0), 0);  // nothing running
    EXPECT_EQ(xyGetParameter(9, XY_GET_DRIVER_CALLS), calls + 2);
}

}  // namespace
