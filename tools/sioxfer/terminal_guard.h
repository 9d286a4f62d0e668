// The terminal settings of standard input and output while they are the line. The platform
// restores what it changed when the port is closed; this copy is for the one way out that
// skips the close: the second Ctrl-C, which quits at once from the signal handler.
#pragma once

// Saves the settings and file status flags of descriptors 0 and 1 (those that are terminals).
void SaveTerminalState();
// Puts them back; safe to call from a signal handler. Does nothing before a save.
void RestoreTerminalState();
