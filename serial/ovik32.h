/* OVIK32: the serial port library.
 *
 * Drives up to 16 serial ports by number: port n (0..15) is COM(n+1). Every function returns a
 * 32-bit integer; a negative value is one of the SIO_ codes below. Input never waits.
 *
 * The exports carry fixed ordinals (the names in alphabetical order, case ignored); the
 * XMODEM/YMODEM driver binds 3, 10, 14, 20 and 26 by ordinal on Windows:
 *   1 SioBaud      2 SioBrkSig   3 SioCTS      4 SioDCD      5 SioDebug    6 SioDone
 *   7 SioDSR       8 SioDTR      9 SioFlow    10 SioGetc    11 SioGets    12 SioInfo
 *  13 SioParms    14 SioPutc    15 SioPuts    16 SioRead    17 SioReset   18 SioRI
 *  19 SioRTS      20 SioRxClear 21 SioRxQue   22 SioStatus  23 SioTimer   24 SioTxClear
 *  25 SioTxQue    26 SioUnGetc  27 SioWinError
 */
#ifndef OVIK32_H
#define OVIK32_H

#include "toolkit_call.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SIO_MAX_PORTS 16

/* Result codes. */
#define SIO_BAD_PORT_ID (-1)    /* port outside 0..15; SioRead on an open port above 3 */
#define SIO_PORT_OPEN (-2)      /* not returned by this library */
#define SIO_PORT_NOT_OPEN (-3)  /* the port is not open */
#define SIO_MEMORY (-4)         /* not returned by this library */
#define SIO_DEFAULT (-5)        /* not returned by this library */
#define SIO_HARDWARE (-6)       /* not returned by this library */
#define SIO_BYTE_SIZE (-7)      /* not returned by this library */
#define SIO_BAUD_RATE (-8)      /* not returned by this library */
#define SIO_NO_DATA (-100)      /* SioGetc: no character waiting */
#define SIO_RANGE (-101)        /* unknown command letter */
#define SIO_ABORTED (-102)      /* not returned by this library */
#define SIO_WIN32_ERROR (-103)  /* a system call failed; its code is kept for SioWinError */

/* Bits of the line requests recorded by SioDTR and SioRTS. */
#define SIO_LINE_DTR 1
#define SIO_LINE_RTS 2

/* Rate codes of SioBaud (values above 9 are rates in bits per second). */
#define SIO_BAUD110 0
#define SIO_BAUD300 1
#define SIO_BAUD1200 2
#define SIO_BAUD2400 3
#define SIO_BAUD4800 4
#define SIO_BAUD9600 5
#define SIO_BAUD19200 6
#define SIO_BAUD38400 7
#define SIO_BAUD57600 8
#define SIO_BAUD115200 9

/* SioParms values: parity, stop bits. */
#define SIO_NO_PARITY 0
#define SIO_ODD_PARITY 1
#define SIO_EVEN_PARITY 2
#define SIO_MARK_PARITY 3
#define SIO_SPACE_PARITY 4
#define SIO_ONE_STOP_BIT 0
#define SIO_ONE5_STOP_BITS 1
#define SIO_TWO_STOP_BITS 2

/* SioStatus mask bits (the system's communication error flags). */
#define SIO_CE_RXOVER 0x0001
#define SIO_CE_OVERRUN 0x0002
#define SIO_CE_RXPARITY 0x0004
#define SIO_CE_FRAME 0x0008
#define SIO_CE_BREAK 0x0010
#define SIO_CE_TXFULL 0x0100
#define SIO_CE_MODE 0x8000

/* Every function that takes a port returns SIO_BAD_PORT_ID for a number outside 0..15 and then,
 * except SioReset, SIO_PORT_NOT_OPEN for a port that is not open; a bad number is reported first.
 * Command letters are the low 8 bits of the argument, compared exactly ('s' is not 'S'). */

/* ---- Line settings ---------------------------------------------------------------------- */

/* SioBaud(port, value): value 0..9 is a rate code (SIO_BAUD110 .. SIO_BAUD115200), any other
 * value (compared unsigned) is the rate in bits per second. Port -1 stores value as the rate of
 * later opens, untranslated, and returns 0. On an open port: 1 when the system took the rate,
 * 0 when it refused it (the port keeps the new rate for the next accepted setting). */
TOOLKIT_EXPORT int TOOLKIT_CALL SioBaud(int port, int value);
/* SioParms(port, parity, stopBits, wordLength): SIO_*_PARITY, SIO_*_STOP_BIT(S), data bits.
 * Port -1 sets the defaults of later opens. Returns 0, also when the system refuses the format;
 * when it accepts, DTR and RTS are switched on again if SioDTR/SioRTS last asked for them. */
TOOLKIT_EXPORT int TOOLKIT_CALL SioParms(int port, int parity, int stopBits, int wordLength);
/* SioFlow(port, letter): 'H' hardware (CTS/RTS), 'S' XON/XOFF both ways, 'N' none; another
 * letter hands the settings over unchanged. Returns 0; lines switched on again as SioParms. */
TOOLKIT_EXPORT int TOOLKIT_CALL SioFlow(int port, int letter);

/* ---- Modem lines and line status ------------------------------------------------------------ */

/* SioBrkSig(port, letter): 'A' starts a break, 'C' ends it (1 done, 0 refused); 'D' does
 * nothing and returns 0; any other letter SIO_RANGE. */
TOOLKIT_EXPORT int TOOLKIT_CALL SioBrkSig(int port, int letter);
/* SioCTS, SioDCD, SioDSR, SioRI: 16, 128, 32 and 64 while the line is on, 0 while it is off or
 * when the system cannot report the lines. */
TOOLKIT_EXPORT int TOOLKIT_CALL SioCTS(int port);
TOOLKIT_EXPORT int TOOLKIT_CALL SioDCD(int port);
TOOLKIT_EXPORT int TOOLKIT_CALL SioDSR(int port);
/* SioDTR(port, letter): 'S' switches DTR on, 'C' off (1 done, 0 refused; the request is
 * remembered either way, also across SioDone and SioReset); 'R' the last request, 1 or 0;
 * any other letter SIO_RANGE. */
TOOLKIT_EXPORT int TOOLKIT_CALL SioDTR(int port, int letter);
TOOLKIT_EXPORT int TOOLKIT_CALL SioRI(int port);
/* SioRTS(port, letter): as SioDTR for RTS; 'R' returns 2 or 0. */
TOOLKIT_EXPORT int TOOLKIT_CALL SioRTS(int port, int letter);
/* SioStatus(port, mask): the line-error flags (SIO_CE_*) gathered since the port's last status
 * query, and-ed with mask; they are cleared by this call, and also (unreported) by SioReset,
 * SioRxQue, SioTxQue and a SioGetc that reads from the device. 0 if the query is refused. */
TOOLKIT_EXPORT int TOOLKIT_CALL SioStatus(int port, int mask);

/* ---- Opening and closing ---------------------------------------------------------------------- */

/* SioReset(port, rxQueueSize, txQueueSize): opens COM(port+1) at the default settings (19200 8N1
 * unless changed through port -1), no flow control, DTR and RTS off, reads that never wait.
 * Returns 0, SIO_BAD_PORT_ID, or SIO_WIN32_ERROR with the system's code kept for SioWinError.
 * If a step after the open fails the port stays open; close it with SioDone. A second SioReset
 * of an open port is refused (SIO_WIN32_ERROR) and the port keeps its open device. */
TOOLKIT_EXPORT int TOOLKIT_CALL SioReset(int port, int rxQueueSize, int txQueueSize);
/* SioDone(port): gives the device back. 1 closed, 0 the system refused (the port counts as
 * closed all the same). A pushed-back character and the DTR/RTS requests are kept. */
TOOLKIT_EXPORT int TOOLKIT_CALL SioDone(int port);

/* ---- Characters and queues ------------------------------------------------------------------- */

/* SioGetc(port): a pushed-back character first, else the next byte received, as 0..255;
 * SIO_NO_DATA when nothing waits (never waits); SIO_WIN32_ERROR if the read fails. */
TOOLKIT_EXPORT int TOOLKIT_CALL SioGetc(int port);
/* SioGets(port, buffer, count): a pushed-back character alone (returns 1), else up to count
 * bytes that have arrived; returns the number stored, 0 when nothing waits or count < 1 (then
 * nothing is stored and a pushed-back character stays); SIO_WIN32_ERROR. No terminator added. */
TOOLKIT_EXPORT int TOOLKIT_CALL SioGets(int port, char* buffer, int count);
/* SioPutc(port, ch): sends the low 8 bits of ch. 0, or SIO_WIN32_ERROR. */
TOOLKIT_EXPORT int TOOLKIT_CALL SioPutc(int port, int ch);
/* SioPuts(port, buffer, count): sends count bytes unchanged (NUL included); returns the number
 * the system took (0 for count < 1), or SIO_WIN32_ERROR. */
TOOLKIT_EXPORT int TOOLKIT_CALL SioPuts(int port, const char* buffer, int count);
/* SioUnGetc(port, ch): keeps the low 8 bits of ch to be read first, replacing one still
 * pending; 0 empties the slot. Returns 0. */
TOOLKIT_EXPORT int TOOLKIT_CALL SioUnGetc(int port, int ch);
/* SioRxQue(port): bytes received and not yet read (a pushed-back character not counted);
 * SioTxQue(port): bytes not yet sent. Both 0 if the query is refused. */
TOOLKIT_EXPORT int TOOLKIT_CALL SioRxQue(int port);
TOOLKIT_EXPORT int TOOLKIT_CALL SioTxQue(int port);
/* SioRxClear(port): reads and drops everything waiting, a pushed-back character first.
 * SioTxClear(port): discards what waits to be sent. Both return 0. */
TOOLKIT_EXPORT int TOOLKIT_CALL SioRxClear(int port);
TOOLKIT_EXPORT int TOOLKIT_CALL SioTxClear(int port);

/* ---- Diagnostics ------------------------------------------------------------------------------ */

/* SioWinError(buffer, size): the system's code behind the latest SIO_WIN32_ERROR of any port
 * (0 if none yet; a later success does not clear it). When buffer is not null and size >= 1,
 * fills it with the system's text for the code, cut to size and always terminated. */
TOOLKIT_EXPORT int TOOLKIT_CALL SioWinError(char* buffer, int size);
/* SioInfo(letter): 'V' or '3' the version 0x23 (2.3), 'I' 1, any other letter -1. */
TOOLKIT_EXPORT int TOOLKIT_CALL SioInfo(int letter);
/* SioTimer(): the system's millisecond tick count (32 bits, wraps). */
TOOLKIT_EXPORT int TOOLKIT_CALL SioTimer(void);
/* SioDebug(value): does nothing; returns 0. */
TOOLKIT_EXPORT int TOOLKIT_CALL SioDebug(int value);
/* SioRead(port, offset): reads the UART register at the port's I/O base (0x3F8, 0x2F8, 0x3E8,
 * 0x2E8 for ports 0..3) plus offset, 0..255. SIO_BAD_PORT_ID for an open port above 3,
 * SIO_PORT_NOT_OPEN for a closed one; SIO_WIN32_ERROR with the system's code where the system
 * forbids port input. */
TOOLKIT_EXPORT int TOOLKIT_CALL SioRead(int port, int offset);

#ifdef __cplusplus
}
#endif

#endif
