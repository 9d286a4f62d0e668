// Fuzz target: the XMODEM/YMODEM receiver fed arbitrary bytes through whole transfers.
//
// Input: a mode byte, a disk-space byte, then chunks (see fuzz_session.h) that a peer plays
// onto the simulated line at their delays. Mode bits: 0 CRC (else checksum), 1 batch, 2 a name
// given in batch mode, 3 CTS on (the ACKs and NAKs wait for it), 4-5 trace level, 6 a time-out
// of 1 second instead of 4, 7 a limited disk (the second byte times 256 bytes).
// Every run ends with no file open, nothing outside the work directory, and (XMODEM) a file of
// whole data fields.
#include "bresk32.h"
#include "fuzz_session.h"
#include "ovik32.h"

using namespace fz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    uint8_t mode = in.Byte();
    uint8_t disk = in.Byte();
    bool crc = (mode & 1) != 0;
    bool batch = (mode & 2) != 0;
    const char* name = (!batch || (mode & 4)) ? "received.bin" : nullptr;

    Feeder feeder;
    feeder.chunks = ReadChunks(in, crc);
    SimDevice dev = OpenLine((mode & 8) != 0);
    feeder.Attach(dev);
    if (mode & 0x80)
        plat::testing::SetDiskSpace(static_cast<long long>(disk) * 256);

    xyAbort(0);
    xyRelease(0);
    xyAcquire(0);
    xyDebug((mode >> 4) & 3);
    xySetParameter(0, XY_SET_TIMEOUT_SECS, (mode & 0x40) ? 1 : 4);
    DrainXyMessages();

    if (xyStartRx(0, name, crc ? 'C' : 0x15, batch) != 1)
        Fail("xyStartRx refused the acquired port");
    feeder.Enable();
    // The receiver repeats its start character without end; a few calls past the last chunk
    // are enough for every time-out of a block to run out.
    int limit = 40 + 6 * static_cast<int>(feeder.chunks.size());
    bool running = true;
    for (int call = 0; call < limit && running; ++call) {
        running = xyDriver(0) != 0;
        DrainXyMessages();
        plat::testing::AdvanceClock(10);
    }
    if (running)
        xyAbort(0);
    if (xyGetParameter(0, XY_GET_STATE) != 0)
        Fail("the transfer did not end");
    DrainXyMessages();
    // XMODEM writes whole data fields only, unless a full disk cut the last write short.
    if (!batch && !(mode & 0x80) && GetFile("received.bin").size() % 128 != 0)
        Fail("a single-file receive wrote part of a data field");
    EndRun(xyGetParameter(0, XY_GET_RESULT), feeder);
    xyRelease(0);
    CloseLine();
    return 0;
}
