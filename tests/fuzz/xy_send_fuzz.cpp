// Fuzz target: the XMODEM/YMODEM sender fed arbitrary answers.
//
// Input: a mode byte, two bytes of file length (modulo 6000), then chunks (see fuzz_session.h)
// that a peer plays onto the line, mostly in answer to what the sender wrote. Mode bits: 0
// 1024-byte blocks, 1 batch, 2 CTS on (the data are paced by it), 3-4 trace level.
// Every run ends with the file closed and nothing outside the work directory.
#include "bresk32.h"
#include "fuzz_session.h"
#include "ovik32.h"

using namespace fz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    uint8_t mode = in.Byte();
    size_t length = (in.Byte() | (static_cast<size_t>(in.Byte()) << 8)) % 6000;
    Bytes file(length);
    for (size_t i = 0; i < length; ++i)
        file[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    PutFile("source.bin", file);

    Feeder feeder;
    feeder.chunks = ReadChunks(in, true);
    SimDevice dev = OpenLine((mode & 4) != 0);
    feeder.Attach(dev);

    xyAbort(0);
    xyRelease(0);
    xyAcquire(0);
    xyDebug((mode >> 3) & 3);
    DrainXyMessages();

    if (xyStartTx(0, "source.bin", mode & 1, (mode & 2) != 0) != 1)
        Fail("xyStartTx refused the acquired port");
    feeder.Enable();
    // Every wait of the sender ends within a minute of virtual time, so a bound of calls past
    // the last chunk ends each run.
    int limit = 60 + 8 * static_cast<int>(feeder.chunks.size());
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
    EndRun(xyGetParameter(0, XY_GET_RESULT), feeder);
    xyRelease(0);
    CloseLine();
    return 0;
}
