// sioxfer's command line: what a user asked for, parsed and checked, and the help texts.
// Parsing never touches a port or a file; the checks that need the disk come later.
#pragma once

#include <string>
#include <vector>

enum class Protocol { XModem, XModem1K, YModem, Ascii, ZModem };
enum class Direction { Send, Receive };
// What a receive does when the receiving folder already holds a file of the name that arrives.
enum class ExistingFile { Refuse, Overwrite, Rename };

// Exit statuses of the program.
const int kExitOk = 0;
const int kExitFailed = 1;
const int kExitUsage = 2;

struct LineOptions {
  std::string port = "COM1";  // COM1..COM16, a device path, or "-" (standard input and output)
  long baud = 19200;
  int parity = 0;      // SioParms values: 0 none, 1 odd, 2 even, 3 mark, 4 space
  int stopBits = 0;    // 0 one, 1 one and a half, 2 two
  int dataBits = 8;
  char flow = 'N';     // SioFlow letter: 'N', 'H' or 'S'
  int dtr = -1;        // -1 leave as opened, 0 off, 1 on
  int rts = -1;
  // Which settings the command line named: on the line of standard input and output only
  // those are changed, the rest stay as the terminal program set them.
  bool baudGiven = false;
  bool formatGiven = false;  // --parity, --data or --stop
  bool flowGiven = false;
};

struct TransferOptions {
  Direction direction = Direction::Send;
  Protocol protocol = Protocol::YModem;
  bool protocolGiven = false;  // receiving without one takes YMODEM or ZMODEM, as the sender speaks
  std::vector<std::string> files;  // send: the files; receive: at most one FILE or DIRECTORY
  LineOptions line;
  int verbose = 0;    // -v count: driver trace level and driver messages shown
  bool quiet = false;
  // XMODEM/YMODEM receiver
  bool checksum = false;
  int timeoutSecs = 0;  // 0: the driver's default
  int retries = 10;     // XMODEM/YMODEM: transmissions (send) or NAKs (receive) of one block
  // receiving
  ExistingFile existing = ExistingFile::Refuse;
  long long maxSize = -1;  // --max-size: the largest file accepted, in bytes (-1: no limit)
  // ZMODEM
  bool resume = false;        // receive: continue NAME.partial; send: ask the receiver to resume
  bool escapeControl = false; // escape every control character both ways
  // ASCII
  int paceMs = 0;
  int endChar = 0;       // 0: none on sending; on receiving a NUL then ends the text
  bool endCharGiven = false;
  bool echo = false;
  int firstWait = 30;
  int quietWait = 5;
  bool xonXoff = false;
  std::string trace;  // --trace: a file, or "-" for standard error; empty: no trace
  bool progress = true;  // false: no progress display at all (the demo's receiver)
};

struct CableCommand {
  std::string linkA;
  std::string linkB;
  long baud = 0;
  double bitErrors = 0.0;
  double drop = 0.0;
  double dup = 0.0;
  double garbage = 0.0;
  unsigned long long seed = 0;
  bool seedGiven = false;
};

// Each returns kExitOk when the arguments are good, kExitUsage after printing why not, or -1
// after printing the help that was asked for (the caller then exits 0). argv[0] is the
// subcommand's name.
int ParseTransfer(Direction direction, int argc, char** argv, TransferOptions& options);
int ParseCable(int argc, char** argv, CableCommand& command);

const char* ProtocolName(Protocol protocol);

// Help texts, printed to stdout.
void PrintMainHelp();
void PrintSendHelp();
void PrintReceiveHelp();
void PrintCableHelp();
void PrintDemoHelp();
void PrintPortsHelp();

// "sioxfer: " and the text on stderr, with a pointer to the subcommand's help.
void UsageError(const char* subcommand, const std::string& text);
