/* ZMODEM: the streaming file-transfer protocol of sz/rz, as a module of our own beside BRESK32.
 *
 * Serves one port of OVIK32 and one session at a time, like the XMODEM/YMODEM driver: the
 * application opens the port, calls zmAcquire, starts a session with zmStartTx or zmStartRx and
 * calls zmDriver until it returns 0, draining zmGetMessage as it goes. A session is a batch:
 *   - sending, the driver stops in ZM_ST_TX_NEXT_FILE whenever it wants a file; the application
 *     answers with zmOfferFile (a name, or null to end the session);
 *   - receiving, the driver stops in ZM_ST_RX_FILE_OFFERED when the sender offers a file; the
 *     application reads the name, length and time and answers zmAcceptFile or zmSkipFile. The
 *     file is created under a safe local name (zmGetFileName) in the current directory; each
 *     file completed raises ZM_GET_FILES_DONE.
 * The outcome is zmGetParameter(port, ZM_GET_RESULT): 0 for success, a ZM_ code, or the serial
 * library's code when the port failed. Not part of the three libraries' documented interfaces.
 */
#ifndef ZMODEM_H
#define ZMODEM_H

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes (serial-library codes are passed through unchanged). */
#define ZM_ALREADY_ACTIVE (-401) /* zmAcquire while a port is acquired */
#define ZM_NOT_ACTIVE (-402)     /* a port other than the acquired one */
#define ZM_CANNOT_OPEN (-403)    /* a file cannot be opened or created */
#define ZM_DISK_READ (-404)      /* a file to send could not be read */
#define ZM_DISK_WRITE (-405)     /* a received file could not be written */
#define ZM_NO_STARTUP (-406)     /* no answer from a ZMODEM peer within the start limit */
#define ZM_CANCELLED (-407)      /* the other side cancelled (CANs, ZCAN, ZABORT) */
#define ZM_RETRIES (-408)        /* too many errors without progress */
#define ZM_TIMED_OUT (-409)      /* the other side stopped answering */
#define ZM_ABORTED (-410)        /* zmAbort */
#define ZM_PROTOCOL (-411)       /* the other side broke the protocol (positions, commands) */
#define ZM_PEER_XYMODEM (-412)   /* the receiver speaks XMODEM/YMODEM, not ZMODEM */
#define ZM_TOO_LARGE (-413)      /* a received file passed the size limit */
#define ZM_INTERNAL (-414)       /* a state the driver does not know */
#define ZM_PEER_FILE_ERROR (-415) /* the other side could not read or write its file (ZFERR) */
#define ZM_BAD_CALL (-416)       /* zmOfferFile/zmAcceptFile/zmSkipFile out of turn */

/* State numbers (zmGetParameter ZM_GET_STATE). */
#define ZM_ST_IDLE 0
#define ZM_ST_TX_START 401
#define ZM_ST_TX_AWAIT_RINIT 402
#define ZM_ST_TX_AWAIT_SINIT_ACK 403
#define ZM_ST_TX_NEXT_FILE 404
#define ZM_ST_TX_SEND_FILE 405
#define ZM_ST_TX_AWAIT_FILE_ANSWER 406
#define ZM_ST_TX_FILE_CRC 407
#define ZM_ST_TX_SEND_DATA_HEADER 408
#define ZM_ST_TX_STREAM 409
#define ZM_ST_TX_AWAIT_ACK 410
#define ZM_ST_TX_AWAIT_EOF_ANSWER 411
#define ZM_ST_TX_AWAIT_FIN 412
#define ZM_ST_RX_START 501
#define ZM_ST_RX_AWAIT_FILE 502
#define ZM_ST_RX_FILE_INFO 503
#define ZM_ST_RX_SINIT_DATA 504
#define ZM_ST_RX_FILE_OFFERED 505
#define ZM_ST_RX_PREFIX_CRC 506
#define ZM_ST_RX_AWAIT_PEER_CRC 507
#define ZM_ST_RX_AWAIT_DATA 508
#define ZM_ST_RX_DATA 509
#define ZM_ST_RX_AWAIT_OO 510

/* Selectors of zmGetParameter. */
#define ZM_GET_RESULT 0
#define ZM_GET_STATE 1
#define ZM_GET_FILE_SIZE 2      /* the file's length (sending) or the length offered, -1 unknown */
#define ZM_GET_POSITION 3       /* bytes of the current file sent and acknowledged / written */
#define ZM_GET_ERROR_COUNT 4    /* repositions and damaged frames of the current file */
#define ZM_GET_FILE_TIME 5      /* offered modification time (seconds since 1970), 0 unknown */
#define ZM_GET_FILE_MODE 6      /* offered mode bits, 0 unknown */
#define ZM_GET_FILES_DONE 7     /* files completed in this session */
#define ZM_GET_RX_COUNT 8       /* characters read from the line (all sessions) */
#define ZM_GET_TX_COUNT 9       /* characters written to the line (all sessions) */
#define ZM_GET_SKIPPED 10       /* sending: the receiver skipped the last file offered */
#define ZM_GET_START_POSITION 11 /* where the current file began (resume), bytes */
#define ZM_GET_NAME_CHANGED 12  /* receiving: the local name differs from the offered one */
#define ZM_GET_PEER_FLAGS 13    /* the receiver's ZRINIT capability flags */
#define ZM_GET_RESUME_ASKED 14  /* receiving: the sender asked to resume this file (ZCRESUM) */

/* Selectors of zmSetParameter (settings stay over sessions). */
#define ZM_SET_ESCAPE_ALL 50    /* 1: escape every control character both ways */
#define ZM_SET_WINDOW 51        /* receiving: bytes the sender may send unacknowledged (0 all) */
#define ZM_SET_SUBPACKET 52     /* sending: largest subpacket, 32..8192 bytes (default 8192) */
#define ZM_SET_MAX_SIZE 53      /* receiving: largest file in bytes (-1 no limit) */
#define ZM_SET_RESUME 54        /* sending: ask the receiver to resume (ZCRESUM) */
#define ZM_SET_TIMEOUT_SECS 55  /* answer time-out, 1..60 s (default 10) */

int zmAcquire(int port);
int zmRelease(int port);
int zmDebug(int level); /* 0 errors .. 3 every header; returns the level set */
int zmGetParameter(int port, int selector);
int zmSetParameter(int port, int selector, int value);
/* The current file's local name (sending: as given; receiving: the safe name). */
int zmGetFileName(char* buffer, int size);
/* Receiving: the name as the sender offered it (may hold any byte but NUL). */
int zmGetOfferedName(char* buffer, int size);
int zmGetMessage(char* buffer, int size);
/* Ends the session at once; the other side is told with CANs. */
int zmAbort(int port);
/* One bounded step: 1 while the session goes on, 0 when none runs or it has ended. */
int zmDriver(int port);
int zmStartTx(int port);
int zmStartRx(int port);
/* Sending, in ZM_ST_TX_NEXT_FILE: the next file (null ends the session), its modification time
 * and mode as the ZFILE header carries them. 0, ZM_CANNOT_OPEN (the driver waits for another
 * answer), or ZM_BAD_CALL. */
int zmOfferFile(int port, const char* name, unsigned int mtime, unsigned int mode);
/* Receiving, in ZM_ST_RX_FILE_OFFERED: take the file from offset (0, or the length of a file
 * of the local name that is already there, to resume it). checkPrefix asks the sender for the
 * CRC of that prefix first and starts from 0 when it differs. 0, ZM_CANNOT_OPEN (the file is
 * skipped), or ZM_BAD_CALL. */
int zmAcceptFile(int port, int offset, int checkPrefix);
int zmSkipFile(int port);
/* "ZM_TIMED_OUT"-style name and a short text for a ZM_ code; null for other codes. */
const char* zmResultName(int code);
const char* zmResultText(int code);
/* The name of a state number, for traces ("RX_AWAIT_DATA"); "?" for none. */
const char* zmStateName(int state);

#ifdef __cplusplus
}
#endif

#endif
