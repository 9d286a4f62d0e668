// What the transfer sessions share: the checked plan of a send or a receive, the Ctrl-C flag,
// and the entry points of the XMODEM/YMODEM and ASCII sessions.
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include "options.h"
#include "port_setup.h"

// Set by SIGINT, SIGTERM, SIGHUP and SIGQUIT; the sessions abort the transfer when they see it.
// The platform sees it too: its reads and waits fail with EINTR from then on, so a driver's step
// ends early with that error, which the sessions report as the cancel it is.
extern volatile sig_atomic_t g_interrupted;

struct SendItem {
  std::string shown;  // the path as the user gave it
  std::string dir;    // its directory, absolute: the session works from there
  std::string base;   // the name handed to the driver (and sent in a YMODEM header)
  long long size = 0;
};

struct ReceivePlan {
  std::string dir;         // absolute directory the files are written in
  std::string shownDir;    // the directory as the user gave it ("" for the current one)
  std::string name;        // the file to write; empty: YMODEM names from the headers
};

// Checks the files of a send before anything is opened; prints the reason and returns
// kExitFailed or kExitUsage when one cannot be sent.
int PrepareSend(const TransferOptions& o, std::vector<SendItem>& items);
// Checks where a receive will write (the directory exists and can be written, XMODEM and ASCII
// have a file name); prints the reason and returns kExitFailed or kExitUsage when not.
int PrepareReceive(const TransferOptions& o, ReceivePlan& plan);

// chdir, telling the user when it fails. The sessions work from the folder of their files.
bool EnterDirectory(const std::string& dir);

// "NAME exists; it is kept and the received file refused ..." on stderr.
void RefuseExisting(const std::string& shown);

// RunXyReceive's status when the sender turned out to speak ZMODEM (no protocol option given):
// the receive goes on with RunZmReceive.
const int kSwitchToZmodem = 100;

const int kCan = 0x18;  // the protocols' cancel character

class ReceiveArea;
// A file whose data went past --max-size: cut to maxSize bytes (kept as partial afterwards),
// and said so on stderr.
void ReportTooLarge(ReceiveArea& area, const std::string& name, long long maxSize);

// The sessions run on an open port and return the exit status.
int RunXySend(const TransferOptions& o, int port, const PortTarget& target,
              const std::vector<SendItem>& items);
int RunXyReceive(const TransferOptions& o, int port, const PortTarget& target,
                 const ReceivePlan& plan);
int RunZmSend(const TransferOptions& o, int port, const PortTarget& target,
              const std::vector<SendItem>& items);
int RunZmReceive(const TransferOptions& o, int port, const PortTarget& target,
                 const ReceivePlan& plan);
int RunAsciiSend(const TransferOptions& o, int port, const PortTarget& target, const SendItem& item);
int RunAsciiReceive(const TransferOptions& o, int port, const PortTarget& target,
                    const ReceivePlan& plan);

// A whole send or receive as the command line asked for it: checks, port, session, close.
int RunTransfer(const TransferOptions& o);

// The other subcommands.
int RunDemo(const char* self);
int RunPorts();
