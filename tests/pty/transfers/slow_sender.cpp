// An application that steps the XMODEM/YMODEM sender slowly: it calls xyDriver, then sleeps the
// given time, over and over, as a program that serves the driver from a slow timer would.
//   slow_sender PORT FILE BATCH STEP_MS RATE
// PORT is the serial library's number (COM<PORT+1>, mapped with OVIK_COM<PORT+1>). Exit status
// 0 when the transfer succeeded, 1 otherwise (the result code is printed).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bresk32.h"
#include "ovik32.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: slow_sender PORT FILE BATCH STEP_MS RATE\n");
        return 2;
    }
    int port = std::atoi(argv[1]);
    int batch = std::atoi(argv[3]);
    int stepMs = std::atoi(argv[4]);
    int rate = std::atoi(argv[5]);
    if (SioReset(port, 4096, 4096) < 0 || SioBaud(port, rate) != 1) {
        std::fprintf(stderr, "slow_sender: cannot open port %d\n", port);
        return 1;
    }
    xyAcquire(port);
    xyDebug(1);
    xySetParameter(port, XY_SET_LINE_RATE, rate);
    xyStartTx(port, argv[2], batch, batch);
    int steps = 0;
    char text[80];
    while (xyDriver(port) != 0) {
        while (xyGetMessage(text, sizeof text) == 1)
            std::printf("  %s\n", text);
        ++steps;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    while (xyGetMessage(text, sizeof text) == 1)
        std::printf("  %s\n", text);
    int rc = xyGetParameter(port, XY_GET_RESULT);
    std::printf("result %d after %d steps, %d NAKs\n", rc, steps,
                xyGetParameter(port, XY_GET_ERROR_COUNT));
    xyRelease(port);
    for (int i = 0; i < 1000 && SioTxQue(port) > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    SioDone(port);
    return rc == 0 ? 0 : 1;
}
