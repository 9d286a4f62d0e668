/* Receives a YMODEM batch into the current directory, each file under the name its header
 * carries, and prints each file's name and progress.
 *
 *   xy_receive PORT
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <bresk32.h>
#include <ovik32.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    int port = atoi(argv[1]);
    if (SioReset(port, 4096, 4096) < 0) {
        fprintf(stderr, "cannot open COM%d (system error %d)\n", port + 1, SioWinError(NULL, 0));
        return 1;
    }
    SioBaud(port, SIO_BAUD115200);

    xyAcquire(port);
    xySetParameter(port, XY_SET_TIMEOUT_SECS, 10);
    xyStartRx(port, NULL, XY_CRC_CHAR, 1); /* no name: take the names from the headers */

    char shown[128] = "";
    while (xyDriver(port)) {
        char name[128], text[80];
        xyGetFileName(name, sizeof name);
        if (strcmp(name, shown) != 0) {
            printf("\nreceiving %s (%d bytes)\n", name, xyGetParameter(port, XY_GET_FILE_SIZE));
            strcpy(shown, name);
        }
        printf("\rblock %d   ", xyGetParameter(port, XY_GET_BLOCK_NBR));
        fflush(stdout);
        while (xyGetMessage(text, sizeof text)) printf("\n  %s", text);
    }
    int rc = xyGetParameter(port, XY_GET_RESULT);
    printf("\nresult %d\n", rc);
    xyRelease(port);
    SioDone(port);
    return rc == 0 ? 0 : 1;
}
