// Fuzz target: the ASCII driver, receiving arbitrary bytes or sending against arbitrary answers.
//
// Input: a mode byte (bit 0 send, else receive; bit 1 XON/XOFF; bit 2 echo lines; bits 3-5 the
// step interval), the end character, a byte of waits (receive: first wait in the low and quiet
// wait in the high nibble, in seconds; send: the pace per character), two bytes of file length
// for sending, then chunks (see fuzz_session.h) played onto the line.
// Receiving, the file must be what came on the line, up to the end character or CAN. Sending,
// the line must carry the file's bytes in order. Every run ends with no file open.
#include <algorithm>

#include "fuzz_session.h"
#include "ovik32.h"
#include "tambel32.h"

using namespace fz;

namespace {

bool IsPrefix(const Bytes& part, const Bytes& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    uint8_t mode = in.Byte();
    uint8_t endChar = in.Byte();
    uint8_t waits = in.Byte();
    size_t length = (in.Byte() | (static_cast<size_t>(in.Byte()) << 8)) % 3000;
    bool send = (mode & 1) != 0;
    static const DWORD steps[8] = {0, 1, 5, 10, 20, 55, 100, 500};
    DWORD step = steps[(mode >> 3) & 7];

    Bytes file(length);
    for (size_t i = 0; i < length; ++i)
        file[i] = static_cast<uint8_t>(i * 13 + 1);
    if (send)
        PutFile("out.txt", file);

    Feeder feeder;
    feeder.chunks = ReadChunks(in, true);
    SimDevice dev = OpenLine(false);
    feeder.Attach(dev);
    ascInit(0, 4096, (mode & 2) != 0);
    DrainAscMessages();
    if (send)
        ascStartTx("out.txt", waits & 0x0F, endChar, (mode & 4) != 0);
    else
        ascStartRx("in.txt", endChar, waits & 0x0F, waits >> 4, (mode & 4) != 0);

    // A send held by XOFF waits for XON without end, and a receive lasts as long as the chunks
    // keep coming: a run that is still going at the bound is aborted.
    bool done = false;
    for (int call = 0; call < 30000 && !done; ++call) {
        done = ascDriver() == 1;
        if (call == 0)
            feeder.Enable();  // after the first step, which clears the line
        DrainAscMessages();
        plat::testing::AdvanceClock(step);
    }
    int result = ascGetParameter(ASC_GET_RESULT);
    Bytes sent = feeder.written;
    ascAbort();  // closes a file that a CAN left open
    DrainAscMessages();

    if (result != 0)
        Fail("a failure on a line without faults: " + std::to_string(result));
    if (send) {
        // The end character goes after the file, when the end was reached.
        if (!IsPrefix(sent, file) &&
            !(endChar != 0 && sent.size() == file.size() + 1 && IsPrefix(file, sent) &&
              sent.back() == endChar))
            Fail("the line does not carry the file's bytes in order");
    } else {
        Bytes got = GetFile("in.txt");
        Bytes line = feeder.fed;
        auto end = std::find_if(line.begin(), line.end(),
                                [&](uint8_t b) { return b == endChar || b == CAN; });
        line.erase(end, line.end());
        if (!IsPrefix(got, line))
            Fail("the file is not what came on the line");
    }
    Trace(std::string(done ? "ended" : "aborted") + ", " + std::to_string(sent.size()) +
          " bytes written, " + std::to_string(send ? 0 : GetFile("in.txt").size()) + " received");
    CheckAndEmptyWorkDir();
    CloseLine();
    return 0;
}
