/* wintest: the Windows test application for the three DLLs, run under Wine by run.sh.
 *
 * It is an ordinary client of OVIK32, BRESK32 and TAMBEL32, linked through their import
 * libraries, and it only sees what any application sees: results, bytes and messages. One
 * subcommand per test; each prints "ok ..." or "FAIL ..." lines and exits 0 only when nothing
 * failed, so that run.sh can combine it with the Linux side of the line.
 *
 *   wintest serial A B ROW...      data path between ports A and B (two ends of one cable), then
 *                                  the line settings of each ROW on port A, one at a time: it
 *                                  prints "LINE <row> set" and waits for a line on its input
 *                                  while run.sh reads the pty's termios.
 *   wintest xysend PORT BATCH FILE send FILE with BRESK32 (BATCH 1: YMODEM, 0: XMODEM CRC/sum)
 *   wintest xyrecv PORT BATCH CHECK [FILE]
 *                                  receive with BRESK32; CHECK 'C' (CRC-16) or 'N' (checksum);
 *                                  without FILE the names come from the YMODEM headers
 *   wintest ascsend PORT FILE PACE END
 *                                  send FILE as text with TAMBEL32, PACE ms a character, END the
 *                                  end character (0 for none)
 *   wintest ascrecv PORT FILE END QUIET
 *                                  capture text into FILE with TAMBEL32 until END arrives (0 for
 *                                  none) or the line is quiet for QUIET seconds
 *   wintest modem PORT             print what the modem-status operations report
 *
 * Waits are bounded on SioTimer; nothing here waits without a limit.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <bresk32.h>
#include <ovik32.h>
#include <tambel32.h>

static int failures = 0;

static void check(int good, const char* what, int got, int want) {
    if (good)
        printf("ok   %s\n", what);
    else {
        printf("FAIL %s: got %d, expected %d\n", what, got, want);
        failures++;
    }
    fflush(stdout);
}

#define EXPECT_EQ(what, expr, want)         \
    do {                                    \
        int got_ = (expr);                  \
        check(got_ == (want), what, got_, (want)); \
    } while (0)

/* Polls until SioRxQue(port) reaches count or ms have passed; returns the last count. */
static int await_rx(int port, int count, unsigned ms) {
    unsigned start = (unsigned)SioTimer();
    int n = SioRxQue(port);
    while (n < count && (unsigned)SioTimer() - start < ms) n = SioRxQue(port);
    return n;
}

/* Reads up to size bytes within ms, SioGets after SioGets; returns the count. */
static int read_block(int port, unsigned char* buffer, int size, unsigned ms) {
    unsigned start = (unsigned)SioTimer();
    int total = 0;
    while (total < size && (unsigned)SioTimer() - start < ms) {
        int n = SioGets(port, (char*)buffer + total, size - total);
        if (n < 0) return n;
        total += n;
    }
    return total;
}

static void open_port(int port) {
    char what[64];
    snprintf(what, sizeof what, "SioReset(%d) opens COM%d", port, port + 1);
    EXPECT_EQ(what, SioReset(port, 4096, 4096), 0);
}

static int report_modem(int port) {
    int cts = SioCTS(port);
    printf("modem COM%d: CTS=%d DSR=%d RI=%d DCD=%d DTR('S')=%d RTS('S')=%d\n", port + 1, cts,
           SioDSR(port), SioRI(port), SioDCD(port), SioDTR(port, 'S'), SioRTS(port, 'S'));
    fflush(stdout);
    return cts;
}

/* ---- serial ---------------------------------------------------------------------------- */

static void characters(int a, int b) {
    SioRxClear(b);
    EXPECT_EQ("SioPutc 'A' returns 0", SioPutc(a, 'A'), 0);
    EXPECT_EQ("SioPutc 0x1FF sends 0xFF and returns 0", SioPutc(a, 0x1FF), 0);
    EXPECT_EQ("SioRxQue counts the two bytes", await_rx(b, 2, 3000), 2);
    EXPECT_EQ("SioGetc reads 'A'", SioGetc(b), 'A');
    EXPECT_EQ("SioGetc reads 0xFF as 255", SioGetc(b), 255);
    EXPECT_EQ("SioGetc on an empty queue returns SIO_NO_DATA", SioGetc(b), SIO_NO_DATA);
    EXPECT_EQ("SioPutc the other way", SioPutc(b, 'z'), 0);
    EXPECT_EQ("the other way arrives", await_rx(a, 1, 3000), 1);
    EXPECT_EQ("SioGetc reads 'z'", SioGetc(a), 'z');
}

static void blocks(int a, int b) {
    unsigned char out[1000], in[1000];
    for (int i = 0; i < (int)sizeof out; i++) out[i] = (unsigned char)(i * 7 + (i >> 8));
    out[10] = 0; /* a NUL goes like any other byte */
    EXPECT_EQ("SioPuts of 1000 bytes reports 1000", SioPuts(a, (char*)out, sizeof out), 1000);
    EXPECT_EQ("SioGets reads the 1000 bytes", read_block(b, in, sizeof in, 5000), 1000);
    check(memcmp(in, out, sizeof out) == 0, "the block arrives unchanged", 0, 0);
    EXPECT_EQ("SioGets with nothing waiting returns 0", SioGets(b, (char*)in, 64), 0);
    EXPECT_EQ("SioTxQue is 0 once the bytes are gone", SioTxQue(a), 0);
}

static void push_back(int a, int b) {
    unsigned char in[64];
    EXPECT_EQ("SioUnGetc returns 0", SioUnGetc(b, 'A'), 0);
    SioUnGetc(b, 'B');
    EXPECT_EQ("SioRxQue does not count a pushed-back character", SioRxQue(b), 0);
    EXPECT_EQ("a second SioUnGetc replaces the first", SioGetc(b), 'B');
    EXPECT_EQ("the slot is empty afterwards", SioGetc(b), SIO_NO_DATA);

    SioPuts(a, "0123456789", 10);
    EXPECT_EQ("ten bytes wait", await_rx(b, 10, 3000), 10);
    SioUnGetc(b, 0x141);
    EXPECT_EQ("SioGets hands out the pushed-back character alone", SioGets(b, (char*)in, 64), 1);
    EXPECT_EQ("it is the low 8 bits of 0x141", in[0], 0x41);
    EXPECT_EQ("the next SioGets reads the ten bytes", read_block(b, in, 10, 3000), 10);
    check(memcmp(in, "0123456789", 10) == 0, "the ten bytes are in order", 0, 0);
}

static void clearing(int a, int b) {
    char text[50];
    memset(text, 'x', sizeof text);
    SioPuts(a, text, sizeof text);
    EXPECT_EQ("fifty bytes wait", await_rx(b, 50, 3000), 50);
    EXPECT_EQ("SioRxClear returns 0", SioRxClear(b), 0);
    EXPECT_EQ("nothing waits after SioRxClear", SioRxQue(b), 0);
    EXPECT_EQ("SioGetc after SioRxClear", SioGetc(b), SIO_NO_DATA);
    EXPECT_EQ("SioTxClear returns 0", SioTxClear(a), 0);
}

static void diagnostics(int a) {
    char text[256] = "";
    EXPECT_EQ("SioGetc(16) is a bad port", SioGetc(16), SIO_BAD_PORT_ID);
    EXPECT_EQ("SioGetc(-1) is a bad port", SioGetc(-1), SIO_BAD_PORT_ID);
    EXPECT_EQ("SioGetc on a closed port", SioGetc(5), SIO_PORT_NOT_OPEN);
    EXPECT_EQ("SioDTR with 's' is out of range", SioDTR(a, 's'), SIO_RANGE);
    EXPECT_EQ("SioDTR 'R' reports the request", SioDTR(a, 'R'), SIO_LINE_DTR);
    EXPECT_EQ("SioInfo 'V'", SioInfo('V'), 0x23);
    EXPECT_EQ("SioDebug", SioDebug(7), 0);
    /* User mode may not read UART registers on Windows: refused like a failed system call. */
    EXPECT_EQ("SioRead is refused by the system", SioRead(a, 5), SIO_WIN32_ERROR);
    int code = SioWinError(text, sizeof text);
    printf("     SioRead refusal: %d \"%s\"\n", code, text);
    check(code != 0 && text[0] != '\0', "SioWinError gives the refusal's code and text", code, 50);
    /* COM16 is mapped to a device that does not exist. */
    EXPECT_EQ("SioReset of a missing device", SioReset(15, 1024, 1024), SIO_WIN32_ERROR);
    code = SioWinError(text, sizeof text);
    printf("     missing device: %d \"%s\"\n", code, text);
    /* Wine answers a COM link to a missing device with its own code; any code and text do. */
    check(code != 0 && text[0] != '\0', "SioWinError gives the open's code and text", code, 2);
    SioDone(15);
}

static int parity_code(char letter) {
    switch (letter) {
    case 'O': return SIO_ODD_PARITY;
    case 'E': return SIO_EVEN_PARITY;
    case 'M': return SIO_MARK_PARITY;
    case 'S': return SIO_SPACE_PARITY;
    default: return SIO_NO_PARITY;
    }
}

/* ROW is BAUD:PARITY:DATA:STOP:FLOW, such as 9600:E:7:2:N (STOP 1 or 2; PARITY N O E M S). */
static int line_row(int port, const char* row) {
    long baud = 0;
    char parity = 0, flow = 0;
    int data = 0, stop = 0;
    if (sscanf(row, "%ld:%c:%d:%d:%c", &baud, &parity, &data, &stop, &flow) != 5) {
        printf("FAIL bad row %s\n", row);
        failures++;
        return 0;
    }
    char what[96];
    snprintf(what, sizeof what, "%s: SioBaud(%ld) accepted", row, baud);
    EXPECT_EQ(what, SioBaud(port, (int)baud), 1);
    snprintf(what, sizeof what, "%s: SioParms", row);
    EXPECT_EQ(what, SioParms(port, parity_code(parity),
                             stop == 2 ? SIO_TWO_STOP_BITS : SIO_ONE_STOP_BIT, data), 0);
    snprintf(what, sizeof what, "%s: SioFlow('%c')", row, flow);
    EXPECT_EQ(what, SioFlow(port, flow), 0);
    return 1;
}

static int serial(int argc, char** argv) {
    if (argc < 4) return 2;
    int a = atoi(argv[2]), b = atoi(argv[3]);
    open_port(a);
    open_port(b);
    if (failures) return 1;
    report_modem(a);
    characters(a, b);
    blocks(a, b);
    push_back(a, b);
    clearing(a, b);
    diagnostics(a);
    for (int i = 4; i < argc; i++) {
        if (!line_row(a, argv[i])) continue;
        printf("LINE %s set\n", argv[i]);
        fflush(stdout);
        char answer[64];
        if (!fgets(answer, sizeof answer, stdin)) {
            printf("FAIL no answer from the line checker\n");
            failures++;
            break;
        }
    }
    EXPECT_EQ("SioDone closes the first port", SioDone(a), 1);
    EXPECT_EQ("SioDone closes the second port", SioDone(b), 1);
    EXPECT_EQ("a closed port is not open", SioRxQue(a), SIO_PORT_NOT_OPEN);
    return failures ? 1 : 0;
}

/* ---- BRESK32 ----------------------------------------------------------------------------- */

static void drain_xy(void) {
    char text[80];
    while (xyGetMessage(text, sizeof text) > 0) printf("  %s\n", text);
    fflush(stdout);
}

static int run_xy(int port, unsigned limit_ms) {
    unsigned start = (unsigned)SioTimer();
    while (xyDriver(port)) {
        drain_xy();
        if ((unsigned)SioTimer() - start > limit_ms) {
            printf("FAIL transfer still running after %u ms: aborting\n", limit_ms);
            xyAbort(port);
            while (xyDriver(port)) drain_xy();
            failures++;
            break;
        }
    }
    drain_xy();
    int rc = xyGetParameter(port, XY_GET_RESULT);
    printf("result %d, state %d, %d errors\n", rc, xyGetParameter(port, XY_GET_STATE),
           xyGetParameter(port, XY_GET_ERROR_COUNT));
    return rc;
}

static int xysend(int argc, char** argv) {
    if (argc < 5) return 2;
    int port = atoi(argv[2]), batch = atoi(argv[3]);
    open_port(port);
    if (failures) return 1;
    report_modem(port);
    EXPECT_EQ("xyAcquire", xyAcquire(port), 0);
    xyDebug(1);
    EXPECT_EQ("xyStartTx", xyStartTx(port, argv[4], batch, batch), 1);
    int rc = run_xy(port, 240000);
    EXPECT_EQ("the send succeeds", rc, 0);
    xyRelease(port);
    SioDone(port);
    return failures ? 1 : 0;
}

static int xyrecv(int argc, char** argv) {
    if (argc < 5) return 2;
    int port = atoi(argv[2]), batch = atoi(argv[3]);
    int ncg = argv[4][0] == 'N' ? XY_NAK_CHAR : XY_CRC_CHAR;
    const char* name = argc > 5 ? argv[5] : NULL;
    open_port(port);
    if (failures) return 1;
    report_modem(port);
    EXPECT_EQ("xyAcquire", xyAcquire(port), 0);
    xyDebug(1);
    xySetParameter(port, XY_SET_TIMEOUT_SECS, 10);
    EXPECT_EQ("xyStartRx", xyStartRx(port, name, ncg, batch), 1);
    int rc = run_xy(port, 240000);
    EXPECT_EQ("the receive succeeds", rc, 0);
    char file[256] = "";
    xyGetFileName(file, sizeof file);
    printf("file %s\n", file);
    xyRelease(port);
    SioDone(port);
    return failures ? 1 : 0;
}

/* ---- TAMBEL32 ---------------------------------------------------------------------------- */

static int ascsend(int argc, char** argv) {
    if (argc < 6) return 2;
    int port = atoi(argv[2]);
    open_port(port);
    if (failures) return 1;
    ascInit(port, 4096, 0);
    ascStartTx(argv[3], atoi(argv[4]), atoi(argv[5]), 0);
    unsigned start = (unsigned)SioTimer();
    char text[80];
    while (ascDriver() == 0) {
        while (ascGetMessage(text, sizeof text) > 0) printf("  %s\n", text);
        if ((unsigned)SioTimer() - start > 240000) {
            printf("FAIL ASCII send still running: aborting\n");
            ascAbort();
            failures++;
            break;
        }
    }
    while (ascGetMessage(text, sizeof text) > 0) printf("  %s\n", text);
    int rc = ascGetParameter(ASC_GET_RESULT);
    printf("result %d\n", rc);
    EXPECT_EQ("the ASCII send succeeds", rc, 0);
    /* The last burst may still be in the queue: let it reach the line before closing. */
    start = (unsigned)SioTimer();
    while (SioTxQue(port) > 0 && (unsigned)SioTimer() - start < 5000) {
    }
    SioDone(port);
    return failures ? 1 : 0;
}

static int ascrecv(int argc, char** argv) {
    if (argc < 6) return 2;
    int port = atoi(argv[2]);
    open_port(port);
    if (failures) return 1;
    ascInit(port, 4096, 0);
    ascStartRx(argv[3], atoi(argv[4]), 60, atoi(argv[5]), 0);
    unsigned start = (unsigned)SioTimer();
    char text[80];
    while (ascDriver() == 0) {
        while (ascGetMessage(text, sizeof text) > 0) printf("  %s\n", text);
        if ((unsigned)SioTimer() - start > 240000) {
            printf("FAIL ASCII receive still running: aborting\n");
            ascAbort();
            failures++;
            break;
        }
    }
    while (ascGetMessage(text, sizeof text) > 0) printf("  %s\n", text);
    int rc = ascGetParameter(ASC_GET_RESULT);
    printf("result %d\n", rc);
    EXPECT_EQ("the ASCII receive succeeds", rc, 0);
    SioDone(port);
    return failures ? 1 : 0;
}

static int modem(int argc, char** argv) {
    if (argc < 3) return 2;
    int port = atoi(argv[2]);
    open_port(port);
    if (failures) return 1;
    report_modem(port);
    SioDone(port);
    return 0;
}

int main(int argc, char** argv) {
    setvbuf(stdout, NULL, _IONBF, 0);
    int rc = 2;
    if (argc >= 2 && strcmp(argv[1], "serial") == 0) rc = serial(argc, argv);
    else if (argc >= 2 && strcmp(argv[1], "xysend") == 0) rc = xysend(argc, argv);
    else if (argc >= 2 && strcmp(argv[1], "xyrecv") == 0) rc = xyrecv(argc, argv);
    else if (argc >= 2 && strcmp(argv[1], "ascsend") == 0) rc = ascsend(argc, argv);
    else if (argc >= 2 && strcmp(argv[1], "ascrecv") == 0) rc = ascrecv(argc, argv);
    else if (argc >= 2 && strcmp(argv[1], "modem") == 0) rc = modem(argc, argv);
    if (rc == 2) fprintf(stderr, "usage: see the head of wintest.c\n");
    return rc;
}
