// The fixture, reference framing and scripted peers of the BRESK32 unit tests.
#include "xy_fixture.h"

#include <fstream>
#include <iterator>

namespace xyt {

// A result longer than size is cut by the resize, so name, NUL and length text must fit. "a.bin"
// with "300" gives 5 + 1 + 3 = 9 bytes, then 119 zeros.
Bytes HeaderField(const std::string& name, const std::string& lengthText, size_t size) {
    Bytes out(name.begin(), name.end());
    out.push_back(0);
    out.insert(out.end(), lengthText.begin(), lengthText.end());
    out.resize(size, 0);
    return out;
}

// A from at or past the end of data gives padding alone. For 300 bytes, from 256 and size 128, it
// copies the last 44 bytes and adds 84 pads.
Bytes Piece(const Bytes& data, size_t from, size_t size, uint8_t pad) {
    Bytes out;
    for (size_t i = from; i < data.size() && out.size() < size; ++i)
        out.push_back(data[i]);
    out.resize(size, pad);
    return out;
}

Bytes Pattern(size_t n, unsigned seed) {
    Bytes out(n);
    unsigned x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 23 are taken because the low bits of such a generator repeat quickly: its
        // lowest byte alone has a period of at most 256.
        out[i] = static_cast<uint8_t>(x >> 16);
    }
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---- the fixture -----------------------------------------------------------------------------
void XyTest::SetUp() {
    plat::testing::DetachAll();
    plat::testing::UseVirtualClock(START_TICKS);
    dev = plat::testing::Attach(1);
    ASSERT_EQ(SioReset(0, 4096, 4096), 0);
    // The results are ignored here: these two only clear what an earlier test may have left on
    // port 0. The acquire after them is checked.
    xyAbort(0);
    xyRelease(0);
    ASSERT_EQ(xyAcquire(0), 0);
    xyDebug(0);
    xySetParameter(0, XY_SET_TIMEOUT_SECS, 4);
    xySetParameter(0, XY_SET_PAD_CHAR, PAD);
    xySetParameter(0, XY_SET_BLOCK_TRIES, 4);
    xySetParameter(0, XY_SET_NAK_LIMIT, 10);
    xySetParameter(0, XY_SET_LINE_RATE, 0);
    // Drained and dropped, so that a test reads only the messages of its own actions.
    Messages();

    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterised tests have '/' in their names, which would turn the directory name into a
    // nested path.
    for (char& c : name)
        if (c == '/')
            c = '_';
    dir = std::filesystem::temp_directory_path() / ("bresk32-unit-" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    oldDir = std::filesystem::current_path();
    std::filesystem::current_path(dir);
}

void XyTest::TearDown() {
    xyAbort(0);
    xyRelease(0);
    SioDone(0);
    // The scratch directory must no longer be the current one when it is removed; Windows refuses
    // to delete a current directory.
    std::filesystem::current_path(oldDir);
    std::filesystem::remove_all(dir);
    plat::testing::DetachAll();
}

// The clock moves only after a call that leaves the transfer running: a return of 5 with tickMs 10
// means this loop advanced it by 40 ms. Reaching maxCalls records a failure but does not stop the
// test.
int XyTest::Run(int maxCalls, DWORD tickMs) {
    for (int i = 0; i < maxCalls; ++i) {
        if (xyDriver(0) == 0)
            return i + 1;
        plat::testing::AdvanceClock(tickMs);
    }
    ADD_FAILURE() << "transfer still running after " << maxCalls << " calls, state " << State();
    return maxCalls;
}

std::vector<std::string> XyTest::Messages() {
    std::vector<std::string> out;
    char buffer[100];
    while (xyGetMessage(buffer, sizeof buffer) == 1)
        out.push_back(buffer);
    return out;
}

void XyTest::PutFile(const std::string& name, const Bytes& bytes) {
    std::ofstream f(name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A missing file reads as empty, just like a file of zero bytes; FileThere tells them apart.
Bytes XyTest::GetFile(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool XyTest::FileThere(const std::string& name) { return std::filesystem::exists(name); }

bool Contains(const std::vector<std::string>& messages, const std::string& text) {
    return CountOf(messages, text) > 0;
}

int CountOf(const std::vector<std::string>& messages, const std::string& text) {
    int n = 0;
    for (const std::string& m : messages)
        if (m == text)
            ++n;
    return n;
}

// ---- the scripted receiver -------------------------------------------------------------------
void ScriptedReceiver::Attach(SimDevice& dev) {
    // The peer keeps a pointer to this object, which must therefore stay in place for as long as
    // the device may call it.
    dev.SetPeer([this](SimDevice& d) { Feed(d); });
}

void ScriptedReceiver::Feed(SimDevice& dev) {
    std::vector<DWORD> t = dev.WriteTimes();
    Bytes w = dev.TakeWritten();
    for (size_t i = 0; i < w.size(); ++i) {
        // The byte is logged before Take runs, because Take computes a frame's start index as
        // line.size() - 1.
        line.push_back(w[i]);
        times.push_back(t[i]);
        Take(dev, w[i], t[i]);
    }
}

void ScriptedReceiver::Take(SimDevice& dev, uint8_t byte, DWORD tick) {
    if (expect_ == 0) {
        if (byte == SOH || byte == STX) {
            frame_.assign(1, byte);
            frameStart_ = line.size() - 1;
            // Start byte, number and complement make 3, then data and check: 133 bytes for SOH
            // with CRC, 1028 for STX with a checksum. Until that many have arrived, EOT or CAN
            // values count as frame content. The crc flag must not change within a frame, as it is
            // read again at its end.
            expect_ = 3 + (byte == SOH ? 128u : 1024u) + (crc ? 2u : 1u);
        } else if (byte == EOT) {
            eotTicks.push_back(tick);
            // EOTs are counted over the receiver's whole life, so in a batch the count runs on
            // from one file to the next.
            int nth = static_cast<int>(eotTicks.size());
            Bytes reply = eotAnswer ? eotAnswer(nth) : (batch ? Bytes{ACK, StartChar()} : Bytes{ACK});
            dev.Queue(reply);
        } else if (byte == CAN) {
            cans++;
        }
        return;
    }
    frame_.push_back(byte);
    size_t size = frame_[0] == SOH ? 128u : 1024u;
    if (frame_.size() == 3 + size)
        blockLastData_ = tick;
    if (frame_.size() == 4 + size)
        blockCheck_ = tick;
    if (frame_.size() < expect_)
        return;
    expect_ = 0;
    SeenBlock b;
    b.start = frame_[0];
    b.number = frame_[1];
    b.data.assign(frame_.begin() + 3, frame_.begin() + 3 + static_cast<long>(size));
    Bytes check(frame_.begin() + 3 + static_cast<long>(size), frame_.end());
    if (crc) {
        uint16_t c = RefCrc(b.data);
        // The CRC travels high byte first. Number and complement are added as ints, so 0x01 + 0xFE
        // gives 255 without wrapping.
        b.checkOk = check.size() == 2 && check[0] == (c >> 8) && check[1] == (c & 0xFF) &&
                    frame_[1] + frame_[2] == 255;
    } else {
        b.checkOk = check.size() == 1 && check[0] == RefSum(b.data) && frame_[1] + frame_[2] == 255;
    }
    b.lastDataTick = blockLastData_;
    b.checkTick = blockCheck_;
    b.firstIndex = frameStart_;
    int transmission = 1;
    // Counts back over an unbroken run of equal blocks: after blocks 1, 2, 2, another identical 2
    // is transmission 3. The same number with other data starts again at 1.
    for (size_t i = blocks.size(); i > 0 && blocks[i - 1].number == b.number &&
                                   blocks[i - 1].data == b.data;
         --i)
        ++transmission;
    blocks.push_back(b);
    Bytes reply;
    // The default reply does not look at checkOk: a damaged block is acknowledged too unless the
    // test supplies an answer. A header starting with a zero byte closes the batch, so it gets a
    // plain ACK with no start character.
    if (answer)
        reply = answer(b, transmission);
    else if (batch && b.number == 0 && b.data[0] != 0)
        reply = {ACK, StartChar()};
    else
        reply = {ACK};
    dev.Queue(reply);
}

// ---- the scripted sender ---------------------------------------------------------------------
void ScriptedSender::AddXmodem(const Bytes& data, size_t blockSize) {
    // With blockSize 1024, 2500 bytes become two blocks of 1024 and four of 128, the last holding
    // 68 bytes and 60 pads. Empty data queues the EOT alone.
    int number = 1;
    size_t at = 0;
    while (at < data.size()) {
        size_t size = (blockSize == 1024 && data.size() - at >= 1024) ? 1024 : 128;
        items.push_back({false, number++, Piece(data, at, size), false});
        at += size;
    }
    items.push_back({true, 0, {}, false});
}

void ScriptedSender::AddYmodemHeader(const Bytes& field, bool startAfter) {
    items.push_back({false, 0, field, startAfter});
}

void ScriptedSender::AddYmodemData(const Bytes& data, size_t blockSize) {
    int number = 1;
    size_t at = 0;
    while (at < data.size()) {
        size_t size = (blockSize == 1024 && data.size() - at >= 1024) ? 1024 : 128;
        items.push_back({false, number++, Piece(data, at, size), false});
        at += size;
    }
    // After this EOT is acknowledged the sender waits for a start character before the next header
    // goes out.
    items.push_back({true, 0, {}, true});
}

void ScriptedSender::AddYmodemFile(const std::string& name, const Bytes& data, size_t blockSize) {
    AddYmodemHeader(HeaderField(name, std::to_string(data.size())), true);
    AddYmodemData(data, blockSize);
}

void ScriptedSender::AddEnd() { items.push_back({false, 0, Bytes(128, 0), false}); }

void ScriptedSender::Attach(SimDevice& dev) {
    transmissions.assign(items.size(), 0);
    dev.SetPeer([this](SimDevice& d) { Feed(d); });
}

// The frame is built anew for each transmission, so it follows the check mode last requested, and
// mutate can damage one transmission while leaving the next intact.
void ScriptedSender::Send(SimDevice& dev, size_t index) {
    if (transmissions.size() < items.size())
        transmissions.resize(items.size(), 0);
    transmissions[index]++;
    const SendItem& item = items[index];
    Bytes frame = item.eot ? Bytes{EOT} : Frame(item.number, item.data, crc_);
    if (mutate)
        frame = mutate(index, transmissions[index], frame);
    dev.Queue(frame);
}

void ScriptedSender::Feed(SimDevice& dev) {
    std::vector<DWORD> t = dev.WriteTimes();
    Bytes w = dev.TakeWritten();
    for (size_t i = 0; i < w.size(); ++i) {
        uint8_t b = w[i];
        line.push_back(b);
        times.push_back(t[i]);
        if (b == CAN)
            cans++;
        // A silent or finished sender still logs the bytes and counts CANs; only its answers
        // cease.
        if (stopped || phase_ == FINISHED)
            continue;
        if (phase_ == AWAIT_START) {
            if (b == 'C' || b == NAK) {
                // The check mode is chosen at each awaited start character: 'C' for CRC, NAK for
                // checksum. A 'C' or NAK while an ACK is awaited repeats the item in the mode
                // already set.
                crc_ = b == 'C';
                Send(dev, next_);
                phase_ = AWAIT_ACK;
            }
        } else if (b == ACK) {
            // Read before next_ moves on, since the flag belongs to the item just acknowledged.
            // For a header answered with ACK and 'C', the ACK leads to AWAIT_START and the 'C'
            // then releases the first data block; without that wait, the 'C' would send the block
            // a second time.
            bool startAfter = items[next_].startAfter;
            if (++next_ >= items.size())
                phase_ = FINISHED;
            else if (startAfter)
                phase_ = AWAIT_START;
            else
                Send(dev, next_);
        } else if (b == NAK || b == 'C') {
            Send(dev, next_);  // a NAK, or a receiver asking again with its start character
        }
    }
}

}  // namespace xyt
