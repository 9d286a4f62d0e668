/* TAMBEL32: the ASCII text-transfer driver.
 *
 * Sends a text file in paced bursts of 32 characters (optionally held back by the peer's
 * XON/XOFF), or captures arriving text into a file until the line falls quiet, an agreed end
 * character or a CAN arrives. The application opens the port with SioReset, calls ascInit with
 * the same receive queue size, starts with ascStartTx or ascStartRx, then calls ascDriver until
 * it returns 1. ascDriver never waits.
 */
#ifndef TAMBEL32_H
#define TAMBEL32_H

#include "toolkit_call.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ASC_NOT_INITIALIZED (-700)
#define ASC_CANNOT_OPEN (-701)
#define ASC_DISK_IO (-702)
#define ASC_BAD_STATE (-705)

/* Selectors of ascGetParameter. */
#define ASC_GET_STATE 0
#define ASC_GET_ERROR_STATE 1
#define ASC_GET_RESULT 2

TOOLKIT_EXPORT void TOOLKIT_CALL ascInit(int Port, int RxQueSize, int XonXoffFlag);
/* CharPace: milliseconds per character, taken 32 at a time; EndChar sent after the file unless
 * 0; EchoFlag: queue the text sent as message lines. */
TOOLKIT_EXPORT void TOOLKIT_CALL ascStartTx(const char* FileName, int CharPace, int EndChar,
                                            int EchoFlag);
/* EndChar ends the receive (0 included); FirstWait and QuietWait are seconds. */
TOOLKIT_EXPORT void TOOLKIT_CALL ascStartRx(const char* FileName, int EndChar, int FirstWait,
                                            int QuietWait, int EchoFlag);
TOOLKIT_EXPORT int TOOLKIT_CALL ascAbort(void);
/* 0: call again; 1: finished, failed or nothing to do. */
TOOLKIT_EXPORT int TOOLKIT_CALL ascDriver(void);
TOOLKIT_EXPORT int TOOLKIT_CALL ascGetParameter(int selector);
TOOLKIT_EXPORT int TOOLKIT_CALL ascGetFileName(char* buffer, int length);
TOOLKIT_EXPORT int TOOLKIT_CALL ascGetMessage(char* buffer, int length);

#ifdef __cplusplus
}
#endif

#endif
