// sioxfer: moves files over a serial port with XMODEM, XMODEM-1K, YMODEM or ASCII, on the
// toolkit's three libraries. This file picks the subcommand, installs the Ctrl-C handling and
// runs a send or receive in its order: options, files, port, session, close.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <ovik32.h>
#include <platform_api.h>

#include "cable.h"
#include "line_watch.h"
#include "options.h"
#include "port_setup.h"
#include "progress.h"
#include "receive_area.h"
#include "session.h"
#include "terminal_guard.h"
#include "zmodem_start.h"

volatile sig_atomic_t g_interrupted = 0;

namespace {

// Set while a transfer runs in the foreground: Ctrl-C is then acknowledged at once, since the
// driver may take a few seconds to return from its current step.
volatile sig_atomic_t g_transferRunning = 0;
volatile sig_atomic_t g_quiet = 0;

void Say(const char* text) { (void)!write(STDERR_FILENO, text, std::strlen(text)); }

void OnSignal(int sig) {
  if (g_interrupted && sig == SIGINT && g_transferRunning) {
    Say("\nsioxfer: quitting at once; the other end was not told");
    if (g_receiveAreaPath[0] != '\0') {
      Say(", what was received is left in ");
      Say(g_receiveAreaPath);
    }
    Say("\n");
    RestoreTerminalState();
    _exit(kExitFailed);
  }
  g_interrupted = 1;
  if (sig == SIGINT && g_transferRunning && !g_quiet) Say("\nsioxfer: stopping (Ctrl-C again quits at once)\n");
}

void InstallSignals() {
  struct sigaction action{};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a wait in progress ends early
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  sigaction(SIGQUIT, &action, nullptr);  // Ctrl-\ cleans up as Ctrl-C does (no core, no raw terminal)
  std::signal(SIGPIPE, SIG_IGN);
  // The platform's waits and reads end as soon as the flag is set, so that the driver's step in
  // progress returns within a fraction of a second whatever it waits for.
  plat::SetInterruptFlag(&g_interrupted);
}

// What waits at the port when it opens was sent before this transfer (the NAK and CANs of an
// earlier transfer's peer, say) and would be read as an answer: it is thrown away. A sender of
// XMODEM or YMODEM keeps a start character that ends it, since a receiver already waiting has
// asked with it and would repeat it only after its time-out.
// A ZMODEM peer's start among it (sz's "rz\r" and ZRQINIT, rz's ZRINIT) is returned.
ZmPeer DiscardWaitingInput(int port, bool keepStartCharacter) {
  char buffer[256];
  int last = -1;
  ZmodemStart start;
  ZmPeer peer = ZmPeer::None;
  for (int round = 0; round < 256; round++) {
    int n = SioGets(port, buffer, sizeof buffer);
    if (n <= 0) break;
    last = static_cast<unsigned char>(buffer[n - 1]);
    ZmPeer p = start.Feed(buffer, static_cast<size_t>(n));
    if (p != ZmPeer::None) peer = p;
  }
  SioRxClear(port);
  if (keepStartCharacter && (last == 'C' || last == 0x15)) SioUnGetc(port, last);
  return peer;
}

std::string LineText(const TransferOptions& o, const PortTarget& target) {
  if (target.standardIo && !o.line.baudGiven && !o.line.formatGiven)
    return "the terminal program's line settings";
  // A raw TCP port carries no settings: the server's configuration sets its line.
  if (target.device.compare(0, 6, "tcp://") == 0) return "the server's line settings";
  static const char parity[] = {'N', 'O', 'E', 'M', 'S'};
  char text[64];
  std::snprintf(text, sizeof text, "%ld bit/s %d%c%s", o.line.baud, o.line.dataBits,
                parity[o.line.parity], o.line.stopBits == 0 ? "1" : o.line.stopBits == 1 ? "1.5" : "2");
  return text;
}

int RunCableCommand(const CableCommand& c) {
  CableOptions options;
  options.linkA = c.linkA;
  options.linkB = c.linkB;
  options.baud = c.baud;
  options.bitErrors = c.bitErrors;
  options.drop = c.drop;
  options.dup = c.dup;
  options.garbage = c.garbage;
  options.seed = c.seed;
  options.seedGiven = c.seedGiven;
  options.report = stdout;
  return RunCable(options, &g_interrupted) == 0 ? kExitOk : kExitFailed;
}

}  // namespace

int RunTransfer(const TransferOptions& given) {
  TransferOptions o = given;
  bool send = o.direction == Direction::Send;
  std::vector<SendItem> items;
  ReceivePlan plan;
  int status = send ? PrepareSend(o, items) : PrepareReceive(o, plan);
  if (status != kExitOk) return status;
  PortTarget target;
  status = ResolvePort(o.line.port, target);
  if (status != kExitOk) return status;
  if (target.standardIo) {
    ReportToStandardError();  // standard output is the line
    SaveTerminalState();
  }
  bool ascii = o.protocol == Protocol::Ascii;
  int rxQueue = ascii ? 1024 : 8192;
  int port = OpenPort(target, o.line, rxQueue, 8192);
  if (port < 0) return kExitFailed;
  // On one's own terminal Ctrl-C is line data: five Ctrl-X (CAN) stop the transfer instead.
  bool ownTerminal = LineIsOwnTerminal(target);
  if (ownTerminal) WatchForTypedCancel();
  if (!o.trace.empty() && !StartTrace(o.trace, o.protocol)) {
    ClosePort(port);
    return kExitFailed;
  }
  ZmPeer peer = DiscardWaitingInput(port, send && !ascii && o.protocol != Protocol::ZModem);
  const char* stopKey = ownTerminal ? "press Ctrl-X five times to stop" : "press Ctrl-C to stop";
  // A ZMODEM peer that spoke before the port opened: a receive without a protocol option takes
  // it; XMODEM and YMODEM say what the other end runs, at once.
  bool xymodem = !ascii && o.protocol != Protocol::ZModem;
  if (peer == ZmPeer::Sender && !send && !o.protocolGiven && plan.name.empty()) {
    o.protocol = Protocol::ZModem;
    xymodem = false;
  }
  if (xymodem && peer == (send ? ZmPeer::Receiver : ZmPeer::Sender)) {
    StopZmodemPeer(port);
    std::fprintf(stderr, "sioxfer: %s\n", ZmodemPeerAdvice(peer).c_str());
    StopWatching();
    ClosePort(port);
    return kExitFailed;
  }
  if (!o.quiet) {
    if (send)
      std::fprintf(stderr, "Sending %zu file%s with %s over %s at %s%s%s\n", items.size(),
                   items.size() == 1 ? "" : "s", ProtocolName(o.protocol), target.label.c_str(),
                   LineText(o, target).c_str(), ownTerminal ? "; " : "", ownTerminal ? stopKey : "");
    else
      std::fprintf(stderr, "Waiting for the sender on %s (%s, %s); %s\n", target.label.c_str(),
                   o.protocolGiven || o.protocol == Protocol::ZModem ? ProtocolName(o.protocol)
                                                                     : "YMODEM or ZMODEM",
                   LineText(o, target).c_str(), stopKey);
  }
  g_quiet = o.quiet;
  g_transferRunning = 1;
  bool zmodem = o.protocol == Protocol::ZModem;
  if (send)
    status = ascii    ? RunAsciiSend(o, port, target, items.front())
             : zmodem ? RunZmSend(o, port, target, items)
                      : RunXySend(o, port, target, items);
  else
    status = ascii    ? RunAsciiReceive(o, port, target, plan)
             : zmodem ? RunZmReceive(o, port, target, plan)
                      : RunXyReceive(o, port, target, plan);
  if (status == kSwitchToZmodem) {
    if (!o.quiet) std::fprintf(stderr, "The sender speaks ZMODEM: receiving with ZMODEM\n");
    o.protocol = Protocol::ZModem;
    status = RunZmReceive(o, port, target, plan);
  }
  g_transferRunning = 0;
  StopWatching();
  ClosePort(port);
  return status;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintMainHelp();
    return kExitUsage;
  }
  std::string command = argv[1];
  if (command == "-h" || command == "--help" || command == "help") {
    PrintMainHelp();
    return kExitOk;
  }
  if (command == "--version") {
    std::printf("sioxfer %s\n", SIOXFER_VERSION);
    return kExitOk;
  }
  InstallSignals();
  int subArgc = argc - 1;
  char** subArgv = argv + 1;
  if (command == "send" || command == "receive") {
    TransferOptions options;
    int rc = ParseTransfer(command == "send" ? Direction::Send : Direction::Receive, subArgc,
                           subArgv, options);
    if (rc < 0) return kExitOk;
    if (rc != kExitOk) return rc;
    return RunTransfer(options);
  }
  if (command == "cable") {
    CableCommand cable;
    int rc = ParseCable(subArgc, subArgv, cable);
    if (rc < 0) return kExitOk;
    if (rc != kExitOk) return rc;
    return RunCableCommand(cable);
  }
  if (command == "demo" || command == "ports") {
    if (subArgc == 2 && (std::strcmp(subArgv[1], "--help") == 0 || std::strcmp(subArgv[1], "-h") == 0)) {
      command == "demo" ? PrintDemoHelp() : PrintPortsHelp();
      return kExitOk;
    }
    if (subArgc > 1) {
      UsageError(command.c_str(), std::string("'") + command + "' takes no arguments");
      return kExitUsage;
    }
    return command == "demo" ? RunDemo(argv[0]) : RunPorts();
  }
  UsageError(nullptr, "unknown command '" + command + "'");
  return kExitUsage;
}
