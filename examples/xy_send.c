/* Sends one file with XMODEM-CRC or YMODEM over a serial port and prints progress and the
 * driver's trace messages: the application loop that BRESK32 expects.
 *
 *   xy_send PORT FILE [ymodem]      PORT 0 is COM1 (OVIK_COM1 may map it to a device path)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <bresk32.h>
#include <ovik32.h>

static void drain_messages(void) {
    char text[80];
    while (xyGetMessage(text, sizeof text)) printf("  %s\n", text);
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s PORT FILE [ymodem]\n", argv[0]);
        return 2;
    }
    int port = atoi(argv[1]);
    int batch = argc > 3 && strcmp(argv[3], "ymodem") == 0;

    int rc = SioReset(port, 4096, 4096); /* opens at 19200 8N1 */
    if (rc < 0) {
        char why[128];
        SioWinError(why, sizeof why);
        fprintf(stderr, "cannot open COM%d: %d (%s)\n", port + 1, rc, why);
        return 1;
    }
    SioBaud(port, SIO_BAUD115200);

    xyAcquire(port);
    xyDebug(1); /* progress messages; 2 adds one per block */
    /* In batch mode the driver closes the batch with an empty header after the file. */
    xyStartTx(port, argv[2], batch, batch);
    while (xyDriver(port)) {
        printf("\rblock %d, %d NAKs   ", xyGetParameter(port, XY_GET_BLOCK_NBR),
               xyGetParameter(port, XY_GET_ERROR_COUNT));
        fflush(stdout);
        drain_messages();
    }
    drain_messages();
    rc = xyGetParameter(port, XY_GET_RESULT);
    printf("\nresult %d\n", rc);
    xyRelease(port);
    SioDone(port);
    return rc == 0 ? 0 : 1;
}
