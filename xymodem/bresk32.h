/* BRESK32: the XMODEM/YMODEM file-transfer driver.
 *
 * Serves one port of OVIK32 and one transfer at a time. The application opens the port with
 * SioReset, calls xyAcquire, starts a transfer with xyStartTx or xyStartRx and then calls
 * xyDriver until it returns 0, draining xyGetMessage as it goes. The outcome is
 * xyGetParameter(port, XY_GET_RESULT): 0 for success or a negative code.
 */
#ifndef BRESK32_H
#define BRESK32_H

#include "toolkit_call.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes (serial-library codes are passed through unchanged). */
#define XY_UNKNOWN (-300)
#define XY_ALREADY_ACTIVE (-301)
#define XY_CANNOT_OPEN (-302)
#define XY_EMPTY_FILE (-303)
#define XY_NO_STARTUP (-304)
#define XY_NOT_NCG (-305)
#define XY_DISK_READ (-306)
#define XY_NO_EOT_ACK (-307)
#define XY_INTERNAL (-308)
#define XY_CANCELLED (-309)
#define XY_OUT_OF_SYNC (-310)
#define XY_RETRIES (-311)
#define XY_BAD_PACKET_NBR (-312)
#define XY_TIMED_OUT (-313)
#define XY_NO_SUCH_FILE (-314)
#define XY_NOT_ACTIVE (-315)
#define XY_PORT_RANGE (-316)
#define XY_DISK_WRITE (-317)
#define XY_ABORTED (-318)

/* Selectors of xyGetParameter. */
#define XY_GET_RESULT 0
#define XY_GET_BLOCK_NBR 2
#define XY_GET_STATE 3
#define XY_GET_FILE_SIZE 4
#define XY_GET_ERROR_COUNT 5
#define XY_GET_LAST_RX_CHAR 7
#define XY_GET_LAST_TX_CHAR 8
#define XY_GET_RX_COUNT 9
#define XY_GET_TX_COUNT 10
#define XY_GET_DRIVER_CALLS 11
#define XY_GET_CONSTANT 12

/* Selectors of xySetParameter. */
#define XY_SET_TIMEOUT_SECS 52 /* receive time-out, 1..10 seconds (default 4) */
#define XY_SET_PAD_CHAR 53     /* fill byte of a short last block (default 0x1A) */
#define XY_SET_BLOCK_TRIES 54  /* sender: transmissions of one block, 1..100 (default 4) */
#define XY_SET_NAK_LIMIT 55    /* receiver: NAKs of one block, 1..100 (default 10) */
#define XY_SET_LINE_RATE 56    /* the line's bits per second, for the driver's waits; 0 (the
                                * default) when not known, as behind a raw network port */

/* Start characters for xyStartRx. */
#define XY_NAK_CHAR 0x15 /* 8-bit checksum */
#define XY_CRC_CHAR 'C'  /* CRC-16 */

TOOLKIT_EXPORT int TOOLKIT_CALL xyAcquire(int port);
TOOLKIT_EXPORT int TOOLKIT_CALL xyRelease(int port);
TOOLKIT_EXPORT int TOOLKIT_CALL xyDebug(int level);
TOOLKIT_EXPORT int TOOLKIT_CALL xyGetParameter(int port, int selector);
TOOLKIT_EXPORT int TOOLKIT_CALL xySetParameter(int port, int selector, int value);
TOOLKIT_EXPORT int TOOLKIT_CALL xyGetFileName(char* buffer, int size);
/* The name that the last YMODEM header carried, without its directory, as the sender wrote it.
 * It differs from xyGetFileName's when the file was stored under a safe name: control and
 * formatting characters become '_', and a name that repeats one of the batch takes a suffix
 * (".1", ".2", ...). Empty before the first header and for a name given to xyStartRx. */
TOOLKIT_EXPORT int TOOLKIT_CALL xyGetHeaderName(char* buffer, int size);
TOOLKIT_EXPORT int TOOLKIT_CALL xyGetMessage(char* buffer, int size);
TOOLKIT_EXPORT int TOOLKIT_CALL xyAbort(int port);
/* One step: 1 while the transfer goes on, 0 when none runs or it has ended, XY_NOT_ACTIVE. */
TOOLKIT_EXPORT int TOOLKIT_CALL xyDriver(int port);
/* Send one file. BatchFlag selects YMODEM (an empty name then only closes the batch);
 * OneKflag enables 1024-byte blocks. Returns 1, or XY_NOT_ACTIVE. */
TOOLKIT_EXPORT int TOOLKIT_CALL xyStartTx(int port, const char* name, int OneKflag,
                                          int BatchFlag);
/* Receive a file (XMODEM) or a batch (YMODEM). A null, empty or blank name takes the names from
 * the headers. NCGchar: XY_NAK_CHAR or XY_CRC_CHAR. Returns 1, or XY_NOT_ACTIVE. */
TOOLKIT_EXPORT int TOOLKIT_CALL xyStartRx(int port, const char* name, int NCGchar, int BatchFlag);

#ifdef __cplusplus
}
#endif

#endif
