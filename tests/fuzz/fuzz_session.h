// Shared by the fuzz targets: the simulated line on the virtual clock, a peer that plays the
// fuzz input onto the line in chunks (each at a delay, some only after the library has written
// again), reference framing, and the checks every run ends with (no file handle left open,
// nothing created outside the per-process work directory, messages that fit their slots).
//
// Sections: reading the input; chunks and the feeding peer; framing; the session; checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform_testing.h"

#include "xmodem_frames.h"

namespace fz {

using Bytes = std::vector<uint8_t>;
using plat::DWORD;
using plat::testing::SimDevice;

const uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18;

// ---- reading the input -----------------------------------------------------------------------
// Reads past the end give zeros, so that every input is a complete description of a run.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool More() const { return at < size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    Bytes Take(size_t n);  // up to n bytes, fewer at the end of the input
};

// ---- chunks and the feeding peer ---------------------------------------------------------------
struct Chunk {
    Bytes bytes;
    DWORD delayMs = 0;     // after the previous chunk, or after the write that released it
    bool onWrite = false;  // released only once the library writes again (at a later tick)
};

// A chunk's delay and release from its head byte (bits 2-6 delay d giving d*d*10 ms, bit 7
// wait for the library's next write); bits 0-1, its kind, are the target's to read.
Chunk ChunkFromHead(uint8_t head);

// Chunk encoding: a head byte (bits 0-1 kind, bits 2-6 delay d giving d*d*10 ms, bit 7 wait for
// the library's next write), then by kind:
//   0 raw bytes: a length byte, that many bytes;
//   1 a 128-byte block, 2 a 1024-byte block: a number byte, a length byte and that many data
//     bytes (the rest of the field is 0x1A); start byte, complement and check are made here,
//     the check in the mode given (CRC or checksum);
//   3 one control byte: the next byte picks EOT, ACK, NAK, CAN, 'C' or SOH/STX alone.
std::vector<Chunk> ReadChunks(Reader& in, bool crc);

// Releases the chunks onto the line, as a peer on the device. Chunks released before Enable()
// are held back, so that nothing is queued before the transfer starts.
class Feeder {
public:
    std::vector<Chunk> chunks;
    Bytes written;  // everything the library wrote
    Bytes fed;      // everything released, in order

    void Attach(SimDevice& dev);
    void Enable() { enabled_ = true; }
    bool AllReleased() const { return next_ >= chunks.size(); }

private:
    void Run(SimDevice& dev);
    size_t next_ = 0;
    bool enabled_ = false;
    bool haveMark_ = false;
    DWORD mark_ = 0;          // tick at which the previous chunk became due
    bool haveTrigger_ = false;
    DWORD triggerTick_ = 0;   // tick of the write that released the previous onWrite chunk
    bool pendingWrite_ = false;
    DWORD pendingTick_ = 0;
};

// Queues bytes as a line carries them: 16 a millisecond from tick on.
void QueueOnLine(SimDevice& dev, DWORD tick, const Bytes& bytes);

// ---- framing ---------------------------------------------------------------------------------
using xmodem_frames::Crc16;
using xmodem_frames::Frame;
using xmodem_frames::Sum8;

// ---- the session -----------------------------------------------------------------------------
// Once per process: a fresh temporary directory with an empty "work" folder, made current.
// (fuzz_session.cpp's LLVMFuzzerInitialize calls it for every target.)
void EnterWorkDir();
// A simulated COM1 opened as port 0 on the virtual clock; CTS on or off.
SimDevice OpenLine(bool cts);
void CloseLine();
void PutFile(const std::string& name, const Bytes& bytes);
Bytes GetFile(const std::string& name);

// ---- checks ------------------------------------------------------------------------------------
[[noreturn]] void Fail(const std::string& what);
// With FUZZ_TRACE set in the environment, each run prints how it ended (to check the seeds).
void Trace(const std::string& what);
// Drains the driver's message rings, checking that every message fits its 80-byte slot.
void DrainXyMessages(std::vector<std::string>* keep = nullptr);
void DrainAscMessages(std::vector<std::string>* keep = nullptr);
// No file open, nothing beside "work" in the session directory, only plain files in "work";
// then empties "work" for the next run. Returns the names that were in it.
std::vector<std::string> CheckAndEmptyWorkDir();
// How a transfer's run ends: CheckAndEmptyWorkDir, then its result traced with the files
// left and the bytes the library wrote.
void EndRun(int result, const Feeder& feeder);

}  // namespace fz
