// Watching the bytes of the transfer's line, through the platform's tap: five CANs (Ctrl-X)
// typed at one's own terminal cancel the transfer, and --trace writes every byte with the
// protocol's reading of it. Nothing is watched unless asked for.
#pragma once

#include <string>

#include "options.h"
#include "port_setup.h"

// True when the line is standard input and output and they are the terminal that sioxfer's
// messages go to: what is typed there is line data, so Ctrl-C does not reach sioxfer.
bool LineIsOwnTerminal(const PortTarget& target);

// From now on five CANs in a row on the line cancel the transfer (as Ctrl-C does).
void WatchForTypedCancel();
// True once five CANs came.
bool CancelWasTyped();
// True while they are watched for: a session whose driver reads nothing (an ASCII send without
// XON/XOFF) reads the line itself, so that they are seen.
bool TypedCancelWatched();
// "sioxfer: cancelled; WHAT" on stderr, after the five Ctrl-X when they stopped it: said only
// once the cancel went out, because a cancel may purge the line, and on one's own terminal that
// drops whatever was written to the terminal and not yet shown.
void ReportCancelled(const std::string& what);

// Starts the trace into FILE, or to standard error for "-". False, with the reason printed,
// when the file cannot be created.
bool StartTrace(const std::string& where, Protocol protocol);
// Ends what is watched (the trace file is closed).
void StopWatching();
