/* Sends a text file with TAMBEL32, paced at 2 ms a character, under XON/XOFF, echoing the text
 * as it goes and ending with Ctrl-Z.
 *
 *   ascii_send PORT FILE
 */
#include <stdio.h>
#include <stdlib.h>
#include <threads.h>

#include <ovik32.h>
#include <tambel32.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s PORT FILE\n", argv[0]);
        return 2;
    }
    int port = atoi(argv[1]);
    const int rxQueue = 1024;
    if (SioReset(port, rxQueue, 1024) < 0) {
        fprintf(stderr, "cannot open COM%d (system error %d)\n", port + 1, SioWinError(NULL, 0));
        return 1;
    }

    ascInit(port, rxQueue, 1);           /* XON/XOFF from the peer holds the bursts back */
    ascStartTx(argv[2], 2, 0x1A, 1);     /* 2 ms a character, end with Ctrl-Z, echo */
    char text[80];
    while (!ascDriver()) {
        while (ascGetMessage(text, sizeof text)) printf("| %s\n", text);
        /* ascDriver never waits: give the processor back between steps */
        thrd_sleep(&(struct timespec){.tv_nsec = 1000000}, NULL);
    }
    while (ascGetMessage(text, sizeof text)) printf("| %s\n", text);
    int rc = ascGetParameter(ASC_GET_RESULT);
    printf("result %d\n", rc);
    SioDone(port);
    return rc == 0 ? 0 : 1;
}
