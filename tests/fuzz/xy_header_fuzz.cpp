// Fuzz target: the YMODEM header block (name, NUL, length text) taken apart by the receiver.
//
// Input: a mode byte (bit 0 CRC, else checksum; bit 1 a name given to xyStartRx; bit 2 the
// header in a 1024-byte block), then the header's data field. A scripted sender frames it with
// a good check, so the parsing is reached every time, then sends 1152 bytes of data, EOT and
// the closing header. What the receiver makes of it is checked against the rules: the name
// without its directory part, refused when it has no NUL, is empty, "." or "..", or does not
// fit, its control characters stored as '_' (a name with bytes above 0x7F, where formatting
// characters are replaced too, is only checked to hold no control character); the length text
// read as a number, and when it is missing, negative or beyond 32 bits the data are written
// whole; a length beyond the data sent ends with XY_RETRIES (the EOT is
// early).
#include <algorithm>
#include <filesystem>
#include <string>

#include "bresk32.h"
#include "fuzz_session.h"
#include "ovik32.h"

using namespace fz;

namespace {

const size_t DATA_SIZE = 1024 + 128;

Bytes DataBytes() {
    Bytes d(DATA_SIZE);
    for (size_t i = 0; i < d.size(); ++i)
        d[i] = static_cast<uint8_t>((i * 31) ^ (i >> 7));
    return d;
}

// A sender of one file whose header block is given, then the closing header.
class HeaderSender {
public:
    HeaderSender(Bytes header, bool crc) : crc_(crc) {
        Bytes data = DataBytes();
        frames_.push_back(Frame(0, header, crc));
        frames_.push_back(Frame(1, Bytes(data.begin(), data.begin() + 1024), crc));
        frames_.push_back(Frame(2, Bytes(data.begin() + 1024, data.end()), crc));
        frames_.push_back(Bytes{EOT});
        frames_.push_back(Frame(0, Bytes(128, 0), crc));
    }
    void Attach(SimDevice& dev) {
        dev.SetPeer([this](SimDevice& d) { Feed(d); });
    }

private:
    void Feed(SimDevice& dev) {
        for (uint8_t b : dev.TakeWritten()) {
            if (b == CAN) {
                stopped_ = true;
            }
            if (stopped_ || next_ > frames_.size())
                continue;
            bool start = b == (crc_ ? 'C' : NAK);
            if (awaitStart_) {
                if (start) {
                    awaitStart_ = false;
                    QueueOnLine(dev, plat::testing::VirtualNow(), frames_[next_]);
                }
            } else if (b == NAK) {
                QueueOnLine(dev, plat::testing::VirtualNow(), frames_[next_]);  // again
            } else if (b == ACK) {
                ++next_;
                // The header, and the EOT of the file, are followed by a start character.
                if (next_ == 1 || next_ == 4)
                    awaitStart_ = true;
                else if (next_ < frames_.size())
                    QueueOnLine(dev, plat::testing::VirtualNow(), frames_[next_]);
            }
        }
    }
    std::vector<Bytes> frames_;
    bool crc_;
    size_t next_ = 0;
    bool awaitStart_ = true;
    bool stopped_ = false;
};

bool IsControl(char c) { return static_cast<uint8_t>(c) < 0x20 || c == 0x7F; }

struct Expected {
    int result = 0;
    std::string file;  // empty: no file
    bool exactName = true;  // false: any name without control characters
    size_t size = 0;
};

Expected Rules(const Bytes& field, bool nameGiven) {
    Expected e;
    if (field[0] == 0)
        return e;  // the end of the batch, at once
    auto nul = std::find(field.begin(), field.end(), 0);
    if (nul == field.end()) {
        e.result = XY_CANNOT_OPEN;
        return e;
    }
    std::string name(field.begin(), nul);
    size_t cut = name.find_last_of(":/\\");
    std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
    if (nameGiven) {
        e.file = "given.bin";
    } else if (base.empty() || base == "." || base == ".." || base.size() > 127) {
        e.result = XY_CANNOT_OPEN;
        return e;
    } else {
        for (char& c : base) {
            if (IsControl(c))
                c = '_';
            if (static_cast<uint8_t>(c) >= 0x80)
                e.exactName = false;
        }
        e.file = base;
    }
    size_t i = static_cast<size_t>(nul - field.begin()) + 1;
    while (i < field.size() && (field[i] == ' ' || (field[i] >= '\t' && field[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-'))
        negative = field[i++] == '-';
    // A length that does not fit 32 bits (signed) is unknown, as one that is missing.
    uint64_t value = 0;
    bool digits = false;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        value = std::min<uint64_t>(value * 10u + static_cast<uint64_t>(field[i] - '0'), 1ull << 40);
        digits = true;
    }
    bool fits = value <= (negative ? (1ull << 31) : 0x7FFFFFFFull);
    digits = digits && fits;
    int64_t signedValue = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
    int32_t length = fits ? static_cast<int32_t>(signedValue) : -1;
    e.size = (digits && length >= 0) ? std::min<size_t>(static_cast<size_t>(length), DATA_SIZE)
                                     : DATA_SIZE;
    // A file that ends before its announced length is never received: the EOT is NAKed until
    // the receiver gives up.
    if (digits && length >= 0 && static_cast<size_t>(length) > DATA_SIZE)
        e.result = XY_RETRIES;
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    uint8_t mode = in.Byte();
    bool crc = (mode & 1) != 0;
    bool nameGiven = (mode & 2) != 0;
    Bytes field = in.Take(1024);
    field.resize((mode & 4) ? 1024 : 128, 0);

    SimDevice dev = OpenLine(false);
    HeaderSender sender(field, crc);
    sender.Attach(dev);
    xyAbort(0);
    xyRelease(0);
    xyAcquire(0);
    xyDebug(0);
    DrainXyMessages();
    xyStartRx(0, nameGiven ? "given.bin" : nullptr, crc ? 'C' : NAK, 1);
    bool running = true;
    for (int call = 0; call < 200 && running; ++call) {
        running = xyDriver(0) != 0;
        plat::testing::AdvanceClock(10);
    }
    if (running)
        Fail("the transfer did not end");
    std::vector<std::string> messages;
    DrainXyMessages(&messages);
    int result = xyGetParameter(0, XY_GET_RESULT);
    Expected e = Rules(field, nameGiven);
    Trace("result " + std::to_string(result) + ", file '" + e.file + "' of " +
          std::to_string(e.size));
    if (result != e.result)
        Fail("result " + std::to_string(result) + ", expected " + std::to_string(e.result));
    if (result != 0 && messages.empty())
        Fail("a failure without its message");
    // The files are read before the check below empties the directory.
    std::string made;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        made = entry.path().filename().string();
    Bytes got = made.empty() ? Bytes() : GetFile(made);
    std::vector<std::string> names = CheckAndEmptyWorkDir();
    if (e.file.empty() && !names.empty())
        Fail("a file was created: " + names[0]);
    if (!e.file.empty()) {
        if (names.size() != 1 || (e.exactName && names[0] != e.file) ||
            std::any_of(names[0].begin(), names[0].end(), IsControl))
            Fail("the file is not under the name of its header");
        Bytes want = DataBytes();
        want.resize(e.size);
        if (got != want)
            Fail("the file holds " + std::to_string(got.size()) + " bytes, expected " +
                 std::to_string(e.size));
    }
    xyRelease(0);
    CloseLine();
    return 0;
}
