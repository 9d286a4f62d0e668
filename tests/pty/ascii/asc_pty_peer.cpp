// One side of an ASCII transfer over a real device, driven as an application drives TAMBEL32:
// open COM1 (mapped to the device given), start, then call ascDriver with a pause between calls
// until it returns 1. The pty tests run two of these against each other.
//
//   asc_pty_peer send DEVICE FILE XONXOFF END_CHAR STEP_MS RELEASE_FILE
//   asc_pty_peer receive DEVICE FILE XONXOFF END_CHAR FIRST_WAIT QUIET_WAIT STEP_MS
//
// The sender keeps its port open after its last step until RELEASE_FILE exists, so that closing
// it cannot cut the line before the receiver has read everything. Prints one line
// "result=R bytes=N held_steps=H" (held_steps: sender steps spent held back by XOFF); exits 0
// when the transfer ended with result 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "ovik32.h"
#include "platform.h"
#include "tambel32.h"

namespace {

const int kRxQueue = 1024;
const int kMaxSeconds = 60;

int Usage() {
    std::fprintf(stderr,
                 "usage: asc_pty_peer send DEVICE FILE XONXOFF END_CHAR STEP_MS RELEASE_FILE\n"
                 "       asc_pty_peer receive DEVICE FILE XONXOFF END_CHAR FIRST_WAIT "
                 "QUIET_WAIT STEP_MS\n");
    return 2;
}

// The byte count is the number in the "***" summary, the last one queued.
void DrainMessages(int* bytes) {
    char text[80];
    while (ascGetMessage(text, sizeof text) == 1) {
        if (std::strncmp(text, "*** ", 4) == 0) *bytes = std::atoi(text + 4);
        if (text[0] != '*') std::fprintf(stderr, "asc_pty_peer: %s\n", text);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string mode = argv[1];
    bool send = mode == "send";
    if (!(send && argc == 8) && !(mode == "receive" && argc == 9)) return Usage();
    const char* device = argv[2];
    const char* file = argv[3];
    int xonXoff = std::atoi(argv[4]);
    int endChar = std::atoi(argv[5]);
    int stepMs = std::atoi(send ? argv[6] : argv[8]);

    setenv("OVIK_COM1", device, 1);
    if (SioReset(0, kRxQueue, kRxQueue) != 0) {
        std::fprintf(stderr, "asc_pty_peer: cannot open %s\n", device);
        return 3;
    }
    ascInit(0, kRxQueue, xonXoff);
    if (send) {
        ascStartTx(file, 0, endChar, 0);
    } else {
        ascStartRx(file, endChar, std::atoi(argv[6]), std::atoi(argv[7]), 0);
    }

    int bytes = -1, held = 0;
    plat::DWORD start = plat::GetTickCount();
    for (;;) {
        int before = ascGetParameter(ASC_GET_STATE);
        int done = ascDriver();
        if (before == 203 && ascGetParameter(ASC_GET_STATE) == 203) held++;
        DrainMessages(&bytes);
        if (done) break;
        if (plat::GetTickCount() - start > kMaxSeconds * 1000u) {
            ascAbort();
            std::fprintf(stderr, "asc_pty_peer: gave up after %d s\n", kMaxSeconds);
            break;
        }
        plat::Sleep(static_cast<plat::DWORD>(stepMs));
    }
    int result = ascGetParameter(ASC_GET_RESULT);
    std::printf("result=%d bytes=%d held_steps=%d\n", result, bytes, held);
    std::fflush(stdout);

    if (send) {
        for (int i = 0; i < kMaxSeconds * 50 && !std::filesystem::exists(argv[7]); i++) {
            plat::Sleep(20);
        }
    }
    SioDone(0);
    return result == 0 ? 0 : 1;
}
