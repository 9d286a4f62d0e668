// The fuzz targets' shared session: input chunks, the feeding peer, framing and checks.
#include "fuzz_session.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "bresk32.h"
#include "ovik32.h"
#include "tambel32.h"

namespace fz {

namespace fs = std::filesystem;

namespace {
fs::path sessionDir;  // holds "work" and nothing else
fs::path workDir;
}  // namespace

// ---- reading the input -----------------------------------------------------------------------
Bytes Reader::Take(size_t n) {
    // Since at never passes size, the subtraction cannot wrap, and at the end of the input the
    // result is empty.
    size_t k = n < size - at ? n : size - at;
    Bytes out(data + at, data + at + k);
    at += k;
    return out;
}

Chunk ChunkFromHead(uint8_t head) {
    Chunk c;
    unsigned d = (head >> 2) & 0x1F;
    // With d from 0 to 31 the square gives fine steps for short delays and reaches 9610 ms. Head
    // 0x94 has d = 5 and bit 7 set, so its chunk comes 250 ms after a write.
    c.delayMs = d * d * 10;
    c.onWrite = (head & 0x80) != 0;
    return c;
}

std::vector<Chunk> ReadChunks(Reader& in, bool crc) {
    static const uint8_t controls[8] = {EOT, ACK, NAK, CAN, 'C', SOH, STX, EOT};
    std::vector<Chunk> out;
    // Each pass consumes at least the head byte, so the loop ends; a chunk cut short by the end of
    // the input is still kept.
    while (in.More()) {
        uint8_t head = in.Byte();
        Chunk c = ChunkFromHead(head);
        switch (head & 3) {
        case 0:
            c.bytes = in.Take(in.Byte());
            break;
        case 1:
        case 2: {
            size_t size = (head & 3) == 1 ? 128 : 1024;
            int number = in.Byte();
            Bytes data = in.Take(in.Byte());
            // Fits the data to the field both ways: 200 bytes given for a 128-byte block are all
            // consumed from the input, then cut to 128.
            data.resize(size, 0x1A);
            c.bytes = Frame(number, data, crc);
            break;
        }
        default:
            c.bytes.push_back(controls[in.Byte() & 7]);
            break;
        }
        out.push_back(std::move(c));
    }
    return out;
}

void Feeder::Attach(SimDevice& dev) {
    // The device's callback holds this feeder's address, so the feeder must stay in place for as
    // long as the device can call it.
    dev.SetPeer([this](SimDevice& d) { Run(d); });
}

void Feeder::Run(SimDevice& dev) {
    std::vector<DWORD> times = dev.WriteTimes();
    Bytes w = dev.TakeWritten();
    if (!w.empty()) {
        written.insert(written.end(), w.begin(), w.end());
        DWORD tick = times.back();
        // One release per tick of writing: a whole block goes out at one tick.
        if (!haveTrigger_ || static_cast<int32_t>(tick - triggerTick_) > 0) {
            pendingWrite_ = true;
            pendingTick_ = tick;
        }
    }
    // Writes are noted above even while disabled, so one made before Enable can still release the
    // first onWrite chunk afterwards.
    if (!enabled_)
        return;
    DWORD now = plat::testing::VirtualNow();
    while (next_ < chunks.size()) {
        const Chunk& c = chunks[next_];
        DWORD base;
        if (c.onWrite) {
            // A waiting chunk also holds back those behind it. Each noted write releases one
            // onWrite chunk, and the chunks after it without onWrite follow in the same call with
            // later due ticks.
            if (!pendingWrite_)
                break;
            pendingWrite_ = false;
            haveTrigger_ = true;
            triggerTick_ = pendingTick_;
            base = now;
        } else {
            base = haveMark_ ? mark_ : now;
        }
        DWORD due = base + c.delayMs;
        // The signed difference keeps the order right when the tick counter wraps, provided the
        // two ticks are less than 2^31 ms apart.
        if (static_cast<int32_t>(due - now) < 0)
            due = now;
        // The line keeps its order: nothing becomes due before what was released earlier.
        if (haveMark_ && static_cast<int32_t>(due - mark_) < 0)
            due = mark_;
        QueueOnLine(dev, due, c.bytes);
        // Noted at release, not at arrival, so fed can run ahead of what the library has read; a
        // check against it has to accept a prefix.
        fed.insert(fed.end(), c.bytes.begin(), c.bytes.end());
        // Advances to about the end of the chunk's time on the line. A chunk of 133 bytes due at
        // 1000 puts its last 5 bytes at tick 1008, which is also the new mark.
        mark_ = due + static_cast<DWORD>(c.bytes.size() / 16);
        haveMark_ = true;
        ++next_;
    }
}

void QueueOnLine(SimDevice& dev, DWORD tick, const Bytes& bytes) {
    // 40 bytes at tick 100 go out as 16 at 100, 16 at 101 and 8 at 102; an empty chunk queues
    // nothing.
    for (size_t i = 0; i < bytes.size(); i += 16) {
        size_t end = i + 16 < bytes.size() ? i + 16 : bytes.size();
        dev.QueueAt(tick + static_cast<DWORD>(i / 16),
                    Bytes(bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(end)));
    }
}

// ---- the session -----------------------------------------------------------------------------
void EnterWorkDir() {
    if (!workDir.empty())
        return;
    char pattern[] = "/tmp/toolkit-fuzz-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so pattern has to be a writable array.
    if (mkdtemp(pattern) == nullptr)
        Fail("cannot make a temporary directory");
    sessionDir = pattern;
    workDir = sessionDir / "work";
    fs::create_directory(workDir);
    fs::current_path(workDir);
    // The directory goes when the process ends normally; a crash leaves it for inspection.
    std::atexit([] {
        std::error_code ec;
        // Steps out of the directory before removing it. The error_code forms keep a failure from
        // throwing inside an exit handler.
        fs::current_path("/tmp", ec);
        fs::remove_all(sessionDir, ec);
    });
}

SimDevice OpenLine(bool cts) {
    plat::testing::DetachAll();
    // Every run starts at the same tick, so an input replays with the same timing.
    plat::testing::UseVirtualClock(1000000);
    SimDevice dev = plat::testing::Attach(1);
    if (cts)
        dev.SetModemLines(plat::MS_CTS_ON | plat::MS_DSR_ON);
    if (SioReset(0, 4096, 4096) != 0)
        Fail("SioReset on the simulated line failed");
    return dev;
}

void CloseLine() {
    SioDone(0);
    plat::testing::DetachAll();
}

void PutFile(const std::string& name, const Bytes& bytes) {
    std::ofstream f(name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that does not exist reads as empty, so callers cannot tell the two apart.
Bytes GetFile(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// ---- checks ------------------------------------------------------------------------------------
void Fail(const std::string& what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

void Trace(const std::string& what) {
    static const bool on = std::getenv("FUZZ_TRACE") != nullptr;
    if (on)
        std::fprintf(stderr, "run: %s\n", what.c_str());
}

namespace {
// A message is at most 79 characters: with a buffer larger than a slot, the copy must end with
// its zero within the slot.
template <typename Get>
void Drain(Get get, std::vector<std::string>* keep) {
    char buffer[200];
    for (int i = 0; i < 100; ++i) {
        // The non-zero fill exposes a missing terminator: strnlen then runs on through the filler
        // instead of stopping at a zero left by chance.
        std::memset(buffer, 0x55, sizeof buffer);
        if (get(buffer, static_cast<int>(sizeof buffer)) != 1)
            return;
        size_t n = strnlen(buffer, sizeof buffer);
        if (n >= 80)
            Fail("a message longer than its 80-byte slot");
        if (keep != nullptr)
            keep->push_back(std::string(buffer, n));
    }
    // Reached when 100 calls in a row gave a message, which stops a ring that never empties from
    // hanging the run.
    Fail("the message ring gave more than 100 messages");
}
}  // namespace

void DrainXyMessages(std::vector<std::string>* keep) {
    Drain([](char* b, int n) { return xyGetMessage(b, n); }, keep);
}

void DrainAscMessages(std::vector<std::string>* keep) {
    Drain([](char* b, int n) { return ascGetMessage(b, n); }, keep);
}

std::vector<std::string> CheckAndEmptyWorkDir() {
    if (plat::testing::OpenFileCount() != 0)
        Fail("a file handle is left open: " + std::to_string(plat::testing::OpenFileCount()));
    for (const fs::directory_entry& e : fs::directory_iterator(sessionDir)) {
        if (e.path().filename() != "work")
            Fail("something was created outside the work directory: " + e.path().string());
    }
    if (fs::current_path() != workDir)
        Fail("the current directory changed");
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(workDir)) {
        // is_regular_file follows links, so a link to a plain file would pass without the separate
        // is_symlink test.
        if (!e.is_regular_file() || e.is_symlink())
            Fail("not a plain file in the work directory: " + e.path().string());
        names.push_back(e.path().filename().string());
    }
    // Removal waits until the listing is finished, because changing a directory while iterating
    // over it leaves unspecified what the iterator returns.
    for (const std::string& n : names)
        fs::remove(workDir / n);
    return names;
}

void EndRun(int result, const Feeder& feeder) {
    // The checks come first, so a run that fails them aborts without a trace line.
    std::vector<std::string> names = CheckAndEmptyWorkDir();
    Trace("result " + std::to_string(result) + ", " + std::to_string(names.size()) + " file(s), " +
          std::to_string(feeder.written.size()) + " bytes written");
}

}  // namespace fz

// Every target works in the session's directory.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fz::EnterWorkDir();
    return 0;
}
