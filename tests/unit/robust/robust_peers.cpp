// The robustness tests' fixture, scripted peers and whole transfers.
#include "robust_peers.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "bresk32.h"
#include "ovik32.h"
#include "tambel32.h"

namespace robust {

namespace fs = std::filesystem;
using plat::testing::VirtualNow;

// Each fresh line starts its virtual clock here, so runs repeat with the same tick values.
const DWORD START_TICKS = 7000000;

// A linear congruential generator: the same n and seed give the same bytes, so a test can rebuild
// the expected data instead of keeping it. Unsigned overflow wraps by definition, and bits 16 to
// 23 are taken because the lowest bits of such a generator repeat after short periods.
Bytes Pattern(size_t n, unsigned seed) {
    Bytes out(n);
    unsigned x = seed * 2654435761u + 977u;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<uint8_t>(x >> 16);
    }
    return out;
}

using xmodem_frames::Crc16;
using xmodem_frames::Sum8;

namespace {

// Text for the ASCII driver: printable characters and line ends, never its end character or CAN.
Bytes Text(const Bytes& data) {
    // The length is kept and each byte is folded into 0x20..0x7E: 200 % 95 = 10 gives '*'.
    // Positions 60, 121 and so on become line ends.
    Bytes out(data.size());
    for (size_t i = 0; i < data.size(); ++i)
        out[i] = (i % 61 == 60) ? '\n' : static_cast<uint8_t>(' ' + data[i] % 95);
    return out;
}

}  // namespace

// Names are relative, so the file lands in the test's own directory, which SetUp made current. The
// stream closes on return, before a driver opens the file.
void PutFile(const std::string& name, const Bytes& bytes) {
    std::ofstream f(name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty result, just as an empty file does.
Bytes GetFile(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Linux only. The count includes the descriptor that the directory iterator itself holds, so
// compare two results rather than read one as an exact number.
int OpenDescriptors() {
    int n = 0;
    for (const fs::directory_entry& e : fs::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

// Settled at compile time: GCC defines the macro, Clang answers through __has_feature. The inner
// test is nested because a preprocessor without __has_feature could not parse it in the same
// condition.
bool UnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// ---- the line feeder -------------------------------------------------------------------------
void LineFeeder::Pump(SimDevice& dev) {
    // 16 bytes a millisecond, two groups ahead, and nothing more while the reader lags behind:
    // every read of the simulated line counts the bytes due, so few may be due at a time. One
    // group is always on its way, though: a reader that catches up waits for it, and a line
    // whose next byte is not coming would be a line that stopped.
    DWORD now = VirtualNow();
    // The schedule starts with the first pump, not when the bytes were handed over.
    if (!scheduled_) {
        due_ = now;
        scheduled_ = true;
    }
    // The signed difference stays right when the tick count wraps. With now = due_ = 100 and few
    // bytes pending, groups go out for 101 and 102 and the loop stops; with 64 or more pending it
    // stops after 101.
    while (!pending_.empty() && static_cast<int32_t>(due_ - now) < 2 &&
           (dev.Pending() < 64 || static_cast<int32_t>(due_ - now) < 1)) {
        // Time that passed without a pump is not made up: if due_ is 102 and now is 110, the next
        // groups are due at 111 and 112, not in a burst.
        if (static_cast<int32_t>(due_ - now) < 0)
            due_ = now;
        due_ += 1;
        size_t n = pending_.size() < 16 ? pending_.size() : 16;
        Bytes group(pending_.begin(), pending_.begin() + static_cast<long>(n));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
        dev.QueueAt(due_, group);
    }
}

// ---- the XMODEM/YMODEM sender ----------------------------------------------------------------
PeerSender::PeerSender(std::vector<PeerFile> files, bool batch, bool longBlocks)
    : files_(std::move(files)), batch_(batch) {
    // The whole session is laid out in advance, and next_ then walks through it. With long blocks,
    // 1300 bytes become one block of 1024 and three of 128, the last holding 20 bytes of data.
    for (size_t f = 0; f < files_.size(); ++f) {
        if (batch_)
            plan_.push_back({Plan::HEADER, f, 0, 128, 0});
        size_t size = files_[f].data.size();
        // Data blocks count from 1, since 0 belongs to the YMODEM header. An empty file gets no
        // data block and goes straight to its end item.
        int number = 1;
        for (size_t at = 0; at < size; ++number) {
            size_t block = (longBlocks && size - at >= 1024) ? 1024 : 128;
            plan_.push_back({Plan::DATA, f, at, block, number});
            at += block;
        }
        plan_.push_back({Plan::END_OF_FILE, f, 0, 0, 0});
    }
    if (batch_)
        plan_.push_back({Plan::CLOSING, 0, 0, 128, 0});
}

// The callback holds this object's address, so the sender must live until the peer is replaced or
// the device detached. The other peers' callbacks do the same.
void PeerSender::Attach(SimDevice& dev) {
    dev.SetPeer([this](SimDevice& d) { Run(d); });
}

// Frames are built when sent, not in the constructor, because crc_ is known only once the
// receiver's start character arrives. A resend builds the same bytes again.
Bytes PeerSender::Item(size_t index) const {
    const Plan& p = plan_[index];
    switch (p.kind) {
    case Plan::HEADER: {
        const PeerFile& f = files_[p.file];
        // The header is the name, a zero byte and the length in decimal. "incoming.bin" with 300
        // bytes takes 12 + 1 + 3 = 16 bytes, and the zeros that fill the field also end the
        // number.
        std::string text = f.name + '\0' + std::to_string(f.data.size());
        Bytes field(text.begin(), text.end());
        field.resize(128, 0);
        return Frame(0, field, crc_);
    }
    case Plan::DATA: {
        const Bytes& d = files_[p.file].data;
        // The last block may run past the data: for 300 bytes the third one holds 44 and is filled
        // with 84 PAD bytes.
        size_t end = p.offset + p.size < d.size() ? p.offset + p.size : d.size();
        Bytes field(d.begin() + static_cast<long>(p.offset), d.begin() + static_cast<long>(end));
        field.resize(p.size, PAD);
        return Frame(p.number, field, crc_);
    }
    case Plan::END_OF_FILE:
        return Bytes{EOT};
    case Plan::CLOSING:
        return Frame(0, Bytes(128, 0), crc_);
    }
    return {};
}

// Answers are handled before pumping, so a reply can start on the line in the same run. The pump
// is needed even when nothing was written, since clock steps alone must keep the data moving.
void PeerSender::Run(SimDevice& dev) {
    for (uint8_t b : dev.TakeWritten())
        Take(b);
    line_.Pump(dev);
}

// plan_[next_] is the item awaiting an answer. ACK moves on, NAK or 'C' repeats it, and after the
// end or a cancel all input is ignored.
void PeerSender::Take(uint8_t byte) {
    if (finished_ || cancelled_)
        return;
    if (byte == CAN) {
        cancelled_ = true;
        line_.Drop();
        return;
    }
    if (awaitStart_) {
        if (byte == 'C' || byte == NAK) {
            // The first start character fixes checksum or CRC for the whole session; later ones
            // only release the next item.
            if (next_ == 0)
                crc_ = byte == 'C';
            awaitStart_ = false;
            line_.Send(Item(next_));
        }
        return;
    }
    if (byte == ACK) {
        resends_ = 0;
        // Read before next_ moves, because the choice below depends on the item just acknowledged.
        Plan::Kind kind = plan_[next_].kind;
        ++next_;
        if (kind == Plan::CLOSING || next_ >= plan_.size() ||
            (kind == Plan::END_OF_FILE && !batch_)) {
            finished_ = true;
        } else if (kind == Plan::HEADER || kind == Plan::END_OF_FILE) {
            awaitStart_ = true;  // the receiver asks for what follows with its start character
        } else {
            line_.Send(Item(next_));
        }
    } else if (byte == NAK || byte == 'C') {
        // Ten repeats of one item are allowed and the eleventh request gives up; each ACK resets
        // the count.
        if (++resends_ > 10) {
            cancelled_ = true;  // a real sender gives up too
            return;
        }
        line_.Send(Item(next_));
    }
}

// ---- the XMODEM/YMODEM receiver --------------------------------------------------------------
void PeerReceiver::Attach(SimDevice& dev) {
    dev.SetPeer([this](SimDevice& d) { Run(d); });
}

void PeerReceiver::Run(SimDevice& dev) {
    DWORD now = VirtualNow();
    // The receiver speaks first, on its first run. Batch mode expects block 0, the header; plain
    // XMODEM expects block 1.
    if (!started_) {
        started_ = true;
        lastStart_ = now;
        expected_ = batch_ ? 0 : 1;
        dev.Queue(Bytes{static_cast<uint8_t>(crc_ ? 'C' : NAK)});
    }
    for (uint8_t b : dev.TakeWritten())
        Take(dev, b);
    // The start character is repeated after more than 3000 ms of silence, but only until a first
    // intact block has come.
    if (!gotBlock_ && !finished_ && !cancelled_ && now - lastStart_ > 3000) {
        lastStart_ = now;
        dev.Queue(Bytes{static_cast<uint8_t>(crc_ ? 'C' : NAK)});
    }
}

// expect_ is 0 between frames and otherwise the full length of the frame being collected. Inside a
// frame each byte is data, so EOT and CAN count only between frames.
void PeerReceiver::Take(SimDevice& dev, uint8_t byte) {
    if (finished_ || cancelled_)
        return;
    if (expect_ == 0) {
        if (byte == SOH || byte == STX) {
            frame_.assign(1, byte);
            // Start byte, number and complement, then data and check: 133 bytes for a short CRC
            // frame, 132 with a checksum, 1029 for a long CRC frame.
            expect_ = 3 + (byte == SOH ? 128u : 1024u) + (crc_ ? 2u : 1u);
        } else if (byte == EOT) {
            // Batch mode cuts the padding to the length from the header, 384 bytes back to 300 for
            // example. XMODEM has no length and keeps it. A repeated EOT is answered again but
            // cuts nothing.
            if (inFile_) {
                inFile_ = false;
                Bytes& d = files_.back().data;
                if (batch_ && length_ >= 0 && static_cast<size_t>(length_) < d.size())
                    d.resize(static_cast<size_t>(length_));
            }
            dev.Queue(batch_ ? Bytes{ACK, 'C'} : Bytes{ACK});
            if (batch_)
                expected_ = 0;
            else
                finished_ = true;
        } else if (byte == CAN) {
            cancelled_ = true;
        }
        return;
    }
    frame_.push_back(byte);
    if (frame_.size() < expect_)
        return;
    expect_ = 0;
    Block(dev);
}

void PeerReceiver::Block(SimDevice& dev) {
    size_t size = frame_[0] == SOH ? 128 : 1024;
    int number = frame_[1];
    const uint8_t* data = frame_.data() + 3;
    // The number and its complement must add up to 255, such as 1 and 254; int arithmetic keeps
    // the sum from wrapping.
    bool good = number + frame_[2] == 255;
    if (crc_) {
        uint16_t c = Crc16(data, size);
        good = good && frame_[3 + size] == (c >> 8) && frame_[4 + size] == (c & 0xFF);
    } else {
        good = good && frame_[3 + size] == Sum8(data, size);
    }
    if (!good) {
        dev.Queue(Bytes{NAK});
        return;
    }
    gotBlock_ = true;
    // A repeat is acknowledged but not stored, or its data would appear twice. The second
    // condition keeps the very first expected block from having a predecessor: without it, batch
    // mode would take block 255 for a repeat of the one before the header.
    if (number == ((expected_ - 1) & 0xFF) && expected_ > (batch_ ? 0 : 1)) {
        dev.Queue(Bytes{ACK});  // a repeat: our ACK was lost
        return;
    }
    // expected_ keeps counting past 255 while the line carries only the low byte, so block 256
    // arrives as 0.
    if (number != (expected_ & 0xFF)) {
        dev.Queue(Bytes{NAK});
        return;
    }
    if (batch_ && expected_ == 0) {
        // A header with an empty name closes the batch.
        if (data[0] == 0) {
            dev.Queue(Bytes{ACK});
            finished_ = true;
            return;
        }
        std::string name(reinterpret_cast<const char*>(data));
        length_ = std::atol(reinterpret_cast<const char*>(data) + name.size() + 1);
        files_.push_back({name, {}});
        inFile_ = true;
        expected_ = 1;
        dev.Queue(Bytes{ACK, 'C'});
        return;
    }
    // XMODEM sends no header, so the first data block opens a file without a name.
    if (!inFile_) {
        files_.push_back({"", {}});
        inFile_ = true;
    }
    files_.back().data.insert(files_.back().data.end(), data, data + size);
    ++expected_;
    dev.Queue(Bytes{ACK});
}

// ---- the ASCII peers -------------------------------------------------------------------------
AscSource::AscSource(Bytes text, uint8_t endChar) {
    // The end character goes into the feeder with the text, so the driver sees it right after the
    // last byte.
    text.push_back(endChar);
    line_.Send(text);
}

void AscSource::Attach(SimDevice& dev) {
    dev.SetPeer([this](SimDevice& d) {
        d.TakeWritten();
        line_.Pump(d);
    });
}

void AscSink::Attach(SimDevice& dev) {
    dev.SetPeer([this](SimDevice& d) {
        Bytes w = d.TakeWritten();
        got.insert(got.end(), w.begin(), w.end());
    });
}

// ---- transfers -------------------------------------------------------------------------------
std::string KindName(Kind kind) {
    switch (kind) {
    case Kind::XyXmodemSum: return "XmodemChecksum";
    case Kind::XyXmodemCrc: return "XmodemCrc";
    case Kind::XyYmodem: return "Ymodem1K";
    case Kind::Ascii: return "Ascii";
    }
    return "?";
}

namespace {

const uint8_t END_CHAR = 0x1A;

// Rounds up to whole blocks of 128: 300 bytes become 384, while 256 and 0 stay as they are.
Bytes Padded(const Bytes& data) {
    Bytes out = data;
    out.resize((data.size() + 127) / 128 * 128, PAD);
    return out;
}

void DrainXy(std::vector<std::string>* keep) {
    char buffer[100];
    while (xyGetMessage(buffer, sizeof buffer) == 1)
        keep->push_back(buffer);
}

void DrainAsc(std::vector<std::string>* keep) {
    char buffer[100];
    while (ascGetMessage(buffer, sizeof buffer) == 1)
        keep->push_back(buffer);
}

// The index is the numeric value of the Op, which lets the fault sweep look up its own operation.
// An Op placed after FileClose would not be counted.
std::vector<int> AllCalls() {
    std::vector<int> out;
    for (int op = 0; op <= static_cast<int>(plat::testing::Op::FileClose); ++op)
        out.push_back(plat::testing::Calls(static_cast<plat::testing::Op>(op)));
    return out;
}

}  // namespace

// The device outlives the transfer in the tests, and its callback points into a peer owned here,
// so it is replaced before that peer is destroyed.
Transfer::~Transfer() {
    if (dev_.s_ != nullptr)
        dev_.SetPeer(plat::testing::Peer());
}

// Must come before Run. The tests arm their faults between the two, so that the setup here is not
// what they hit.
void Transfer::Prepare(SimDevice& dev) {
    dev_ = dev;
    bool send = spec_.direction == Direction::Send;
    if (spec_.kind == Kind::Ascii) {
        if (send) {
            PutFile("source.txt", Text(spec_.data));
            ascSink_.reset(new AscSink());
            ascSink_->Attach(dev_);
        } else {
            ascSource_.reset(new AscSource(Text(spec_.data), END_CHAR));
            ascSource_->Attach(dev_);
        }
        ascInit(0, 8192, 0);
        return;
    }
    bool batch = spec_.kind == Kind::XyYmodem;
    bool crc = spec_.kind != Kind::XyXmodemSum;
    if (send) {
        PutFile("source.bin", spec_.data);
        xyReceiver_.reset(new PeerReceiver(crc, batch));
        xyReceiver_->Attach(dev_);
    } else {
        // The second flag selects long blocks, so YMODEM sends 1024-byte blocks where it can and
        // XMODEM stays at 128.
        xySender_.reset(new PeerSender({{"incoming.bin", spec_.data}}, batch, batch));
        xySender_->Attach(dev_);
    }
    xyAbort(0);
    xyRelease(0);
    xyAcquire(0);
    xyDebug(0);
    xySetParameter(0, XY_SET_TIMEOUT_SECS, 4);
    xySetParameter(0, XY_SET_PAD_CHAR, PAD);
    // Drained last, so that messages from an earlier run or from the reset above are not taken for
    // this run's.
    std::vector<std::string> stale;
    DrainXy(&stale);
}

Outcome Transfer::Run() {
    Outcome o;
    bool send = spec_.direction == Direction::Send;
    size_t size = spec_.data.size();
    if (spec_.kind == Kind::Ascii) {
        if (send)
            ascStartTx("source.txt", 0, END_CHAR, 0);
        else
            ascStartRx("received.txt", END_CHAR, 5, 2, 0);
        // A bound on driver calls turns a hang into ended = false: 700 bytes allow 4175 calls, one
        // virtual millisecond apart.
        long limit = 4000 + static_cast<long>(size) / 4;
        for (long call = 0; call < limit && !o.ended; ++call) {
            o.ended = ascDriver() == 1;
            if (!o.ended)
                plat::testing::AdvanceClock(1);
        }
        // Counted before the cleanup below, whose own calls would make a fault seem to have been
        // reached. The faults are then cleared so that none strikes during cleanup.
        o.callsAtEnd = AllCalls();
        plat::testing::ClearFaults();
        o.result = ascGetParameter(ASC_GET_RESULT);
        DrainAsc(&o.messages);
        ascAbort();  // closes what a failed transfer left open
        o.openFilesAfterAbort = plat::testing::OpenFileCount();
        Bytes want = Text(spec_.data);
        if (send) {
            // The end character is not part of the file: a failure to send it is ignored by
            // design (the peer then ends on its quiet time), so only the file's bytes count.
            o.identical = ascSink_->got.size() >= want.size() &&
                          Bytes(ascSink_->got.begin(), ascSink_->got.begin() +
                                                           static_cast<long>(want.size())) == want;
        } else {
            o.identical = GetFile("received.txt") == want;
        }
        return o;
    }

    bool batch = spec_.kind == Kind::XyYmodem;
    uint8_t start = spec_.kind == Kind::XyXmodemSum ? NAK : 'C';
    if (send)
        xyStartTx(0, "source.bin", batch ? 1 : 0, batch ? 1 : 0);
    else
        xyStartRx(0, batch ? nullptr : "received.bin", start, batch ? 1 : 0);
    // The same guard in steps of 10 ms: 1300 bytes allow 3020 calls, about 30 virtual seconds.
    long limit = 3000 + static_cast<long>(size) / 64;
    for (long call = 0; call < limit && !o.ended; ++call) {
        o.ended = xyDriver(0) == 0;
        if (!o.ended)
            plat::testing::AdvanceClock(10);
    }
    o.callsAtEnd = AllCalls();
    plat::testing::ClearFaults();
    o.result = xyGetParameter(0, XY_GET_RESULT);
    // Taken before xyAbort, so it shows whether the driver closed its files by itself.
    o.openFilesAtEnd = plat::testing::OpenFileCount();
    DrainXy(&o.messages);
    xyAbort(0);
    o.openFilesAfterAbort = plat::testing::OpenFileCount();
    if (send) {
        const std::vector<PeerFile>& got = xyReceiver_->Files();
        // The peer must have seen the proper end and hold exactly one file. YMODEM data must match
        // exactly, XMODEM data with its padding.
        o.identical = xyReceiver_->Finished() && got.size() == 1 &&
                      got[0].data == (batch ? spec_.data : Padded(spec_.data)) &&
                      (!batch || got[0].name == "source.bin");
    } else {
        o.identical = batch ? GetFile("incoming.bin") == spec_.data
                            : GetFile("received.bin") == Padded(spec_.data);
    }
    return o;
}

// ---- the fixture -----------------------------------------------------------------------------
void RobustTest::SetUp() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterized tests have slashes in their names, which would otherwise be read as
    // directories.
    for (char& c : name)
        if (c == '/')
            c = '_';
    // A directory of its own: the same test may run from two build trees at once.
    std::string pattern = (fs::temp_directory_path() / ("toolkit-robust-" + name + "-XXXXXX")).string();
    // mkdtemp writes the unique name over the X's, so it needs the string's own buffer, and
    // pattern then holds the real path.
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    dir = pattern;
    oldDir = fs::current_path();
    fs::current_path(dir);
}

// Drivers and port are shut down before the device goes away, and the old directory is restored
// before the temporary one is removed.
void RobustTest::TearDown() {
    xyAbort(0);
    xyRelease(0);
    SioDone(0);
    plat::testing::DetachAll();
    fs::current_path(oldDir);
    fs::remove_all(dir);
}

// Gives each run of a sweep a clean start. The directory is emptied so that a file received by an
// earlier run cannot pass for this one's result. Port 0 of the library is COM1 here.
SimDevice RobustTest::FreshLine(bool cts) {
    SioDone(0);
    plat::testing::DetachAll();
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        fs::remove_all(e.path());
    plat::testing::UseVirtualClock(START_TICKS);
    SimDevice dev = plat::testing::Attach(1);
    if (cts)
        dev.SetModemLines(plat::MS_CTS_ON | plat::MS_DSR_ON);
    EXPECT_EQ(SioReset(0, 8192, 8192), 0);
    return dev;
}

}  // namespace robust
