/* Calling convention and export marking shared by the toolkit's three public headers.
 * On 32-bit Windows the exports use __stdcall with undecorated names (fixed by the .def files);
 * elsewhere the plain C convention with default visibility. */
#ifndef TOOLKIT_CALL_H
#define TOOLKIT_CALL_H

#if defined(_WIN32)
#define TOOLKIT_CALL __stdcall
#define TOOLKIT_EXPORT
#else
#define TOOLKIT_CALL
#define TOOLKIT_EXPORT __attribute__((visibility("default")))
#endif

#endif
