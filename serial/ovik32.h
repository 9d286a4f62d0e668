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

/* Line settings. Port -1 sets the defaults of later opens (returns 0).
 * SioBaud: value 0..9 is a rate code, above 9 a rate; returns 1 accepted, 0 refused.
 * SioParms: returns 0. SioFlow: 'H' hardware, 'S' XON/XOFF, 'N' none; returns 0. */
TOOLKIT_EXPORT int TOOLKIT_CALL SioBaud(int port, int value);
TOOLKIT_EXPORT int TOOLKIT_CALL SioParms(int port, int parity, int stopBits, int wordLength);
TOOLKIT_EXPORT int TOOLKIT_CALL SioFlow(int port, int letter);

/* Modem lines. SioDTR/SioRTS: 'S' set, 'C' clear (1 done, 0 refused), 'R' the last request
 * (1 or 2, else 0), other letters SIO_RANGE. SioBrkSig: 'A' start, 'C' end, 'D' nothing.
 * SioCTS 16, SioDSR 32, SioRI 64, SioDCD 128 while the line is on, else 0.
 * SioStatus: the error flags gathered since the last query, masked. */
TOOLKIT_EXPORT int TOOLKIT_CALL SioBrkSig(int port, int letter);
TOOLKIT_EXPORT int TOOLKIT_CALL SioCTS(int port);
TOOLKIT_EXPORT int TOOLKIT_CALL SioDCD(int port);
TOOLKIT_EXPORT int TOOLKIT_CALL SioDSR(int port);
TOOLKIT_EXPORT int TOOLKIT_CALL SioDTR(int port, int letter);
TOOLKIT_EXPORT int TOOLKIT_CALL SioRI(int port);
TOOLKIT_EXPORT int TOOLKIT_CALL SioRTS(int port, int letter);
TOOLKIT_EXPORT int TOOLKIT_CALL SioStatus(int port, int mask);

/* Opening and closing. SioReset: 0, SIO_BAD_PORT_ID or SIO_WIN32_ERROR. The port opens at the
 * default settings (19200 8N1 unless changed), no flow control, reads that never wait.
 * SioDone: 1 closed, 0 the system refused (the port counts as closed). */
TOOLKIT_EXPORT int TOOLKIT_CALL SioReset(int port, int rxQueueSize, int txQueueSize);
TOOLKIT_EXPORT int TOOLKIT_CALL SioDone(int port);

/* Characters and queues.
 * SioGetc: 0..255, SIO_NO_DATA, SIO_WIN32_ERROR; never waits.
 * SioGets: bytes stored (0..count), SIO_WIN32_ERROR; a pushed-back character comes alone.
 * SioPutc: 0, SIO_WIN32_ERROR. SioPuts: bytes written, SIO_WIN32_ERROR.
 * SioUnGetc: keeps one character to be read first (0 empties the slot); returns 0.
 * SioRxQue/SioTxQue: bytes waiting (0 if the query fails). SioRxClear/SioTxClear: 0. */
TOOLKIT_EXPORT int TOOLKIT_CALL SioGetc(int port);
TOOLKIT_EXPORT int TOOLKIT_CALL SioGets(int port, char* buffer, int count);
TOOLKIT_EXPORT int TOOLKIT_CALL SioPutc(int port, int ch);
TOOLKIT_EXPORT int TOOLKIT_CALL SioPuts(int port, const char* buffer, int count);
TOOLKIT_EXPORT int TOOLKIT_CALL SioUnGetc(int port, int ch);
TOOLKIT_EXPORT int TOOLKIT_CALL SioRxQue(int port);
TOOLKIT_EXPORT int TOOLKIT_CALL SioTxQue(int port);
TOOLKIT_EXPORT int TOOLKIT_CALL SioRxClear(int port);
TOOLKIT_EXPORT int TOOLKIT_CALL SioTxClear(int port);

/* Diagnostics.
 * SioWinError: the system's code of the latest failure (0 if none); fills buffer with its text
 * when buffer is not null (cut to size, terminated when size >= 1).
 * SioInfo: 'V' or '3' the version 0x23, 'I' 1, else -1. SioTimer: the millisecond tick count.
 * SioDebug: 0. SioRead: a UART register of ports 0..3, or SIO_BAD_PORT_ID, SIO_PORT_NOT_OPEN,
 * SIO_WIN32_ERROR where the system forbids port input. */
TOOLKIT_EXPORT int TOOLKIT_CALL SioWinError(char* buffer, int size);
TOOLKIT_EXPORT int TOOLKIT_CALL SioInfo(int letter);
TOOLKIT_EXPORT int TOOLKIT_CALL SioTimer(void);
TOOLKIT_EXPORT int TOOLKIT_CALL SioDebug(int value);
TOOLKIT_EXPORT int TOOLKIT_CALL SioRead(int port, int offset);

#ifdef __cplusplus
}
#endif

#endif
