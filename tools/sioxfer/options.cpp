// Parsing and checking sioxfer's options, and its help texts. Every bad value is refused here,
// with the option, the value and what is expected, before anything is opened.
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Numbers begin with a digit (or a minus sign): strtol would also take leading blanks and a
// plus sign, and " 9600" is more likely a quoting mistake than a speed.
bool NumberStart(const char* text) {
  // Null and empty text both fail here, as does a lone "-". Only the start is looked at, so
  // "12abc" passes, and each caller must still check where its own conversion stopped.
  if (text == nullptr) return false;
  if (*text == '-') text++;
  return *text >= '0' && *text <= '9';
}

// The bounds are inclusive, and value is written only once every test has passed, so a refused
// text leaves the caller's default in place.
bool ParseLong(const char* text, long low, long high, long& value) {
  if (!NumberStart(text)) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an error left by an earlier
  // call would otherwise make a good number look bad.
  errno = 0;
  // Base 10 is fixed: "010" is ten, and "0x1a" reads as 0 and stops at the x, which the test of
  // end then refuses.
  long v = std::strtol(text, &end, 10);
  // The end test catches trailing text such as "9600x". The errno test catches overflow, where
  // strtol returns the nearest limit of long, a value that could otherwise pass for a real one.
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  value = v;
  return true;
}

// The bounds are ints, so any long that ParseLong lets through fits in an int and the cast cannot
// lose anything. As there, value stays untouched on failure.
bool ParseInt(const char* text, int low, int high, int& value) {
  long v = 0;
  if (!ParseLong(text, low, high, v)) return false;
  value = static_cast<int>(v);
  return true;
}

bool ParseRate(const char* text, double& rate) {
  // A leading point is let in as well, so ".5" works. Demanding a digit or point first keeps out
  // the words strtod also reads, such as "inf" and "nan". A lone "." gets past this line but
  // converts nothing, so end stays on the point and the next test refuses it.
  if (!NumberStart(text) && !(text != nullptr && *text == '.')) return false;
  char* end = nullptr;
  // Unlike the integer parsers this writes the result before checking it, so after a false return
  // the caller's field may hold an out-of-range number and must not be used.
  rate = std::strtod(text, &end);
  return *end == '\0' && rate >= 0.0 && rate <= 1.0;
}

// A character given as a decimal or 0x hex number, or a single printable character.
bool ParseChar(const char* text, int& value) {
  // A digit is read as a number and not as a character: "5" gives code 5, not the code of the
  // character '5', which is 53.
  if (!NumberStart(text)) return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 lets the prefix choose the base: "26", "0x1a" and the octal "032" all give 26, while
  // "08" stops at the 8 and is refused.
  long v = std::strtol(text, &end, 0);
  // The range is one unsigned byte. "-1" passes NumberStart and converts cleanly, so this is the
  // line that turns it away.
  if (errno == 0 && *end == '\0' && v >= 0 && v <= 255) {
    value = static_cast<int>(v);
    return true;
  }
  return false;
}

// Case is ignored, so "ON" works too. Any other word leaves value alone; the -1 that dtr and rts
// start with can therefore not be set from the command line, it only means the option was absent.
bool OnOff(const char* text, int& value) {
  if (strcasecmp(text, "on") == 0) value = 1;
  else if (strcasecmp(text, "off") == 0) value = 0;
  else return false;
  return true;
}

// Returns the usage status itself so that a case can report and leave in one statement. value must
// not be null, because it is appended to a std::string; getopt_long guarantees that for options
// declared with required_argument.
int BadValue(const char* subcommand, const char* option, const char* value, const char* expected) {
  UsageError(subcommand, std::string("bad value for ") + option + ": '" + value + "' (" + expected +
                             ")");
  return kExitUsage;
}

// The codes start at 1000 to stay clear of the character codes getopt_long returns for short
// options, 'v', 'q' and 'h', and for its own ':' and '?'. Both parsers draw on this one list, so
// kBaud serves the transfer table and the cable table.
enum LongOnly {
  kXModem = 1000, kXModem1K, kYModem, kAscii, kChecksum, kTimeout, kPace, kEndChar, kEcho,
  kFirstWait, kQuietWait, kXonXoff, kPort, kBaud, kParity, kData, kStop, kFlow, kDtr, kRts,
  kBitErrors, kDrop, kDup, kGarbage, kSeed, kOverwrite, kRename, kTrace, kZModem, kResume,
  kEscapeControl, kRetries, kMaxSize
};

// Needed only for the codes that ParseTransfer puts into its given list. A new option pushed there
// needs a case here too, or its refusal would be printed with "?" in place of the name.
const char* OptionName(int code) {
  switch (code) {
    case kChecksum: return "--checksum";
    case kTimeout: return "--timeout";
    case kPace: return "--pace";
    case kEndChar: return "--end-char";
    case kEcho: return "--echo";
    case kFirstWait: return "--first-wait";
    case kQuietWait: return "--quiet-wait";
    case kXonXoff: return "--xon-xoff";
    case kOverwrite: return "--overwrite";
    case kRename: return "--rename";
    case kResume: return "--resume";
    case kEscapeControl: return "--escape-control";
    case kRetries: return "--retries";
    case kMaxSize: return "--max-size";
    default: return "?";
  }
}

// The option text getopt stopped at, for "unknown option" messages.
std::string Offending(int argc, char** argv) {
  // After a long option getopt_long has already moved optind past the word it stopped at. With
  // "send --bogus" optind is 2, so argv[1] is named. The bounds test below keeps argv[0], the
  // subcommand, out of the message.
  int i = optind - 1;
  if (i >= 1 && i < argc) return argv[i];
  return "?";
}

}  // namespace

// Only prints; the caller still has to return kExitUsage. A null or empty subcommand selects the
// pointer to the general help, for errors found before a subcommand is known.
void UsageError(const char* subcommand, const std::string& text) {
  std::fprintf(stderr, "sioxfer: %s\n", text.c_str());
  if (subcommand != nullptr && *subcommand != '\0')
    std::fprintf(stderr, "Try 'sioxfer %s --help'.\n", subcommand);
  else
    std::fprintf(stderr, "Try 'sioxfer --help'.\n");
}

const char* ProtocolName(Protocol protocol) {
  // There is no default label, so a compiler that checks switches over enums can warn when a new
  // Protocol value has no name here. The return after the switch covers a value outside the enum.
  switch (protocol) {
    case Protocol::XModem: return "XMODEM";
    case Protocol::XModem1K: return "XMODEM-1K";
    case Protocol::YModem: return "YMODEM";
    case Protocol::Ascii: return "ASCII";
    case Protocol::ZModem: return "ZMODEM";
  }
  return "?";
}

// Works in two passes. The getopt_long loop stores each value and checks it by itself; the rules
// that tie options to protocol, direction and files come afterwards, since they need the whole
// command line. o must arrive holding its defaults with files empty, because absent options leave
// their fields alone and file names are appended. After any result but kExitOk it may be half
// filled.
int ParseTransfer(Direction direction, int argc, char** argv, TransferOptions& o) {
  const char* sub = direction == Direction::Send ? "send" : "receive";
  // The null flag pointers make getopt_long return the last column as its result. --verbose,
  // --quiet and --help carry the letters of their short forms and so share their cases. The
  // all-zero row ends the table and must stay last.
  static const option longOptions[] = {
      {"xmodem", no_argument, nullptr, kXModem},
      {"xmodem-1k", no_argument, nullptr, kXModem1K},
      {"ymodem", no_argument, nullptr, kYModem},
      {"ascii", no_argument, nullptr, kAscii},
      {"zmodem", no_argument, nullptr, kZModem},
      {"resume", no_argument, nullptr, kResume},
      {"escape-control", no_argument, nullptr, kEscapeControl},
      {"checksum", no_argument, nullptr, kChecksum},
      {"timeout", required_argument, nullptr, kTimeout},
      {"retries", required_argument, nullptr, kRetries},
      {"pace", required_argument, nullptr, kPace},
      {"end-char", required_argument, nullptr, kEndChar},
      {"echo", no_argument, nullptr, kEcho},
      {"first-wait", required_argument, nullptr, kFirstWait},
      {"quiet-wait", required_argument, nullptr, kQuietWait},
      {"xon-xoff", no_argument, nullptr, kXonXoff},
      {"overwrite", no_argument, nullptr, kOverwrite},
      {"rename", no_argument, nullptr, kRename},
      {"max-size", required_argument, nullptr, kMaxSize},
      {"port", required_argument, nullptr, kPort},
      {"baud", required_argument, nullptr, kBaud},
      {"parity", required_argument, nullptr, kParity},
      {"data", required_argument, nullptr, kData},
      {"stop", required_argument, nullptr, kStop},
      {"flow", required_argument, nullptr, kFlow},
      {"dtr", required_argument, nullptr, kDtr},
      {"rts", required_argument, nullptr, kRts},
      {"trace", required_argument, nullptr, kTrace},
      {"verbose", no_argument, nullptr, 'v'},
      {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0}};

  o.direction = direction;
  // Counts protocol options as they occur, not distinct ones, so "--xmodem --xmodem" makes 2 and
  // is refused like a mixture. Until that check each one simply overwrites o.protocol.
  int protocols = 0;
  std::vector<int> given;  // protocol-specific options, checked once the protocol is known
  // getopt keeps its position in globals. Starting at 1 skips argv[0], the subcommand's name, and
  // makes the scan independent of any earlier one.
  optind = 1;
  // Silences getopt's own messages, so that errors come out once, in the wording of UsageError.
  opterr = 0;
  for (;;) {
    // The leading colon makes a missing value come back as ':' instead of '?', which lets the two
    // errors have separate messages. A table entry without a case below would end in the default
    // branch and be called unknown.
    int c = getopt_long(argc, argv, ":vqh", longOptions, nullptr);
    if (c == -1) break;
    // Null for options that take no argument, so only the cases whose table row says
    // required_argument may look through v.
    const char* v = optarg;
    switch (c) {
      // Help ends the parse at once: later arguments are not looked at and the checks after the
      // loop are skipped, so "send --help" works without a file. A bad value standing before
      // --help is still reported first.
      case 'h':
        direction == Direction::Send ? PrintSendHelp() : PrintReceiveHelp();
        return -1;
      case 'v': o.verbose++; break;
      case 'q': o.quiet = true; break;
      case kXModem: o.protocol = Protocol::XModem; protocols++; break;
      case kXModem1K: o.protocol = Protocol::XModem1K; protocols++; break;
      case kYModem: o.protocol = Protocol::YModem; protocols++; break;
      case kAscii: o.protocol = Protocol::Ascii; protocols++; break;
      case kZModem: o.protocol = Protocol::ZModem; protocols++; break;
      case kResume: o.resume = true; given.push_back(c); break;
      case kEscapeControl: o.escapeControl = true; given.push_back(c); break;
      case kChecksum: o.checksum = true; given.push_back(c); break;
      case kTimeout:
        // Zero is refused because a timeoutSecs of 0 already means that no timeout was chosen.
        if (!ParseInt(v, 1, 10, o.timeoutSecs))
          return BadValue(sub, "--timeout", v, "whole seconds from 1 to 10");
        given.push_back(c);
        break;
      case kRetries:
        if (!ParseInt(v, 1, 100, o.retries))
          return BadValue(sub, "--retries", v, "a count from 1 to 100");
        given.push_back(c);
        break;
      case kPace:
        if (!ParseInt(v, 0, 10000, o.paceMs))
          return BadValue(sub, "--pace", v, "milliseconds per character, 0 to 10000");
        given.push_back(c);
        break;
      case kEndChar:
        // "none" has to be tried before ParseChar, which would refuse it for not starting with a
        // digit. It stores 0, the same as "--end-char 0"; endCharGiven is set in both cases, so an
        // explicit 0 can be told from the default.
        if (strcasecmp(v, "none") == 0) o.endChar = 0;
        else if (!ParseChar(v, o.endChar))
          return BadValue(sub, "--end-char", v, "a character code 0..255 such as 26 or 0x1a, or none");
        o.endCharGiven = true;
        given.push_back(c);
        break;
      case kEcho: o.echo = true; given.push_back(c); break;
      case kFirstWait:
        if (!ParseInt(v, 1, 86400, o.firstWait))
          return BadValue(sub, "--first-wait", v, "whole seconds from 1 to 86400");
        given.push_back(c);
        break;
      case kQuietWait:
        if (!ParseInt(v, 1, 3600, o.quietWait))
          return BadValue(sub, "--quiet-wait", v, "whole seconds from 1 to 3600");
        given.push_back(c);
        break;
      case kXonXoff: o.xonXoff = true; given.push_back(c); break;
      case kOverwrite:
      case kRename: {
        ExistingFile rule = c == kOverwrite ? ExistingFile::Overwrite : ExistingFile::Rename;
        // existing also serves as the record of what was given: Refuse means neither option so
        // far. Repeating --rename is therefore accepted, while --rename followed by --overwrite
        // finds a different rule and stops.
        if (o.existing != ExistingFile::Refuse && o.existing != rule) {
          UsageError(sub, "--overwrite and --rename cannot be used together");
          return kExitUsage;
        }
        o.existing = rule;
        given.push_back(c);
        break;
      }
      case kMaxSize: {
        char* end = nullptr;
        errno = 0;
        // Text that does not start like a number becomes -1 without a conversion, which leaves end
        // null.
        long long bytes = NumberStart(v) ? std::strtoll(v, &end, 10) : -1;
        // The sign must be tested first: it ends the condition before *end is read when end is
        // still null. It also keeps a typed "-1" from reaching maxSize, where -1 stands for no
        // limit. Zero is allowed, and a number too large for long long is caught through errno.
        if (bytes < 0 || errno != 0 || *end != '\0')
          return BadValue(sub, "--max-size", v, "a number of bytes, 0 or more");
        o.maxSize = bytes;
        given.push_back(c);
        break;
      }
      case kPort:
        // Only an empty text is refused here. Whether the name makes sense as a port is not
        // tested, since that belongs to opening it.
        if (*v == '\0')
          return BadValue(sub, "--port", v, "COM1..COM16, a device path, rfc2217://HOST:PORT or -");
        o.line.port = v;
        break;
      case kBaud:
        if (!ParseLong(v, 50, 4000000, o.line.baud))
          return BadValue(sub, "--baud", v, "a speed in bit/s from 50 to 4000000, such as 115200");
        // Set even when the speed equals the default: "--baud 19200" is a request to set the line,
        // while leaving the option out is not.
        o.line.baudGiven = true;
        break;
      case kParity: {
        // The position in this list is the value stored, so "even" gives 2 and the order must
        // match the numbering of LineOptions::parity. The loop bound below has to follow the
        // length of the list.
        static const char* const names[] = {"none", "odd", "even", "mark", "space"};
        int found = -1;
        for (int i = 0; i < 5; i++)
          if (strcasecmp(v, names[i]) == 0) found = i;
        if (found < 0)
          return BadValue(sub, "--parity", v, "none, odd, even, mark or space");
        o.line.parity = found;
        o.line.formatGiven = true;
        break;
      }
      case kData:
        if (!ParseInt(v, 5, 8, o.line.dataBits))
          return BadValue(sub, "--data", v, "data bits: 5, 6, 7 or 8");
        o.line.formatGiven = true;
        break;
      case kStop:
        // The stored value is a code, not the count: "1" gives 0, "1.5" gives 1 and "2" gives 2.
        // The texts are compared exactly, so "1.0" is refused.
        if (std::strcmp(v, "1") == 0) o.line.stopBits = 0;
        else if (std::strcmp(v, "1.5") == 0) o.line.stopBits = 1;
        else if (std::strcmp(v, "2") == 0) o.line.stopBits = 2;
        else return BadValue(sub, "--stop", v, "stop bits: 1, 1.5 or 2");
        o.line.formatGiven = true;
        break;
      case kFlow:
        if (strcasecmp(v, "none") == 0) o.line.flow = 'N';
        else if (strcasecmp(v, "hardware") == 0) o.line.flow = 'H';
        else if (strcasecmp(v, "software") == 0) o.line.flow = 'S';
        else return BadValue(sub, "--flow", v, "none, hardware or software");
        o.line.flowGiven = true;
        break;
      case kDtr:
        if (!OnOff(v, o.line.dtr)) return BadValue(sub, "--dtr", v, "on or off");
        break;
      case kRts:
        if (!OnOff(v, o.line.rts)) return BadValue(sub, "--rts", v, "on or off");
        break;
      case kTrace:
        o.trace = v;
        if (o.trace == "-") o.progress = false;  // the trace has standard error to itself
        break;
      case ':':
        UsageError(sub, "option " + Offending(argc, argv) + " needs a value");
        return kExitUsage;
      default:
        UsageError(sub, "unknown option " + Offending(argc, argv));
        return kExitUsage;
    }
  }
  // getopt_long as found in glibc moves the other arguments behind the options, so file names may
  // stand between options, and everything from optind on is a name. A "--" lets a name begin with
  // a dash.
  for (int i = optind; i < argc; i++) o.files.push_back(argv[i]);

  if (protocols > 1) {
    UsageError(sub, "choose one protocol: --xmodem, --xmodem-1k, --ymodem, --zmodem or --ascii");
    return kExitUsage;
  }
  // Stays false when no protocol was named. o.protocol then keeps the YMODEM it started with, and
  // this flag is what tells that apart from an explicit --ymodem.
  o.protocolGiven = protocols == 1;
  // Tested after the loop so that the order of -v and -q does not matter.
  if (o.verbose > 0 && o.quiet) {
    UsageError(sub, "-v and -q cannot be used together");
    return kExitUsage;
  }
  // Options that mean nothing for this protocol or direction are refused rather than ignored,
  // so a user does not believe a setting took effect.
  bool ascii = o.protocol == Protocol::Ascii;
  bool send = direction == Direction::Send;
  // Receiving without a protocol option may turn out to be ZMODEM.
  bool zmodem = o.protocol == Protocol::ZModem || (!send && !o.protocolGiven);
  // Runs over the options in the order they were typed and reports the first misfit. As the
  // protocol is settled by now, "--pace 2 --ascii" is judged just like "--ascii --pace 2".
  for (int c : given) {
    bool fits = true;
    const char* why = "";
    switch (c) {
      case kChecksum:
      case kTimeout:
        // Compares o.protocol itself instead of using zmodem, which is also true for a receive
        // without a protocol option. Such a receive still holds YModem, so "receive --checksum" is
        // accepted.
        fits = !ascii && !send && o.protocol != Protocol::ZModem;
        why = "is for receiving with XMODEM or YMODEM";
        break;
      case kResume:
      case kEscapeControl:
        // True for --zmodem in either direction and for a receive that names no protocol, so
        // "receive --resume" passes but "send --resume" needs --zmodem.
        fits = zmodem;
        why = "is for ZMODEM transfers (--zmodem)";
        break;
      case kRetries:
        fits = !ascii && !zmodem;
        why = "is for XMODEM and YMODEM";
        break;
      case kPace:
        fits = ascii && send;
        why = "is for sending with --ascii";
        break;
      case kFirstWait:
      case kQuietWait:
        fits = ascii && !send;
        why = "is for receiving with --ascii";
        break;
      case kOverwrite:
      case kRename:
      case kMaxSize:
        // Depends on the direction alone: these three go with each protocol, ASCII included.
        fits = !send;
        why = "is for receiving";
        break;
      // An option added to given without a case of its own would land here and be treated as ASCII
      // only.
      default:  // --end-char, --echo, --xon-xoff
        fits = ascii;
        why = "is for --ascii transfers";
        break;
    }
    if (!fits) {
      UsageError(sub, std::string(OptionName(c)) + " " + why);
      return kExitUsage;
    }
  }

  // Blocks carry every byte value: XON/XOFF flow control would swallow some, fewer than 8
  // data bits would cut them.
  if (!ascii && o.line.flow == 'S') {
    UsageError(sub, "--flow software cannot carry XMODEM or YMODEM blocks (they contain the XON "
                    "and XOFF characters); use --flow hardware or none");
    return kExitUsage;
  }
  // dataBits starts at 8, so only an explicit --data 5, 6 or 7 can fail here.
  if (!ascii && o.line.dataBits != 8) {
    UsageError(sub, "XMODEM and YMODEM need 8 data bits (--data 8)");
    return kExitUsage;
  }
  if (send) {
    if (o.files.empty()) {
      UsageError(sub, "no file to send");
      return kExitUsage;
    }
    // A plain "send a b" gets through, because without a protocol option o.protocol is YModem.
    if (o.files.size() > 1 && o.protocol != Protocol::YModem && o.protocol != Protocol::ZModem) {
      UsageError(sub, std::string(ProtocolName(o.protocol)) +
                          " sends one file at a time; use --ymodem or --zmodem to send several in "
                          "one batch");
      return kExitUsage;
    }
  } else {
    if (o.files.size() > 1) {
      UsageError(sub, "give at most one FILE or DIRECTORY to receive into");
      return kExitUsage;
    }
    if (o.files.empty()) {
      // XMODEM and ASCII give the receiver no name to write under, so a target is required. A
      // receive without a protocol option counts as YMODEM here and falls through to the current
      // directory.
      if (o.protocol != Protocol::YModem && o.protocol != Protocol::ZModem) {
        UsageError(sub, std::string(ProtocolName(o.protocol)) +
                            " carries no file name: give the FILE to write");
        return kExitUsage;
      }
      o.files.push_back(".");
    }
  }
  // From here on files is not empty: a receive has exactly one entry, a send at least one, and
  // more than one only with YMODEM or ZMODEM.
  return kExitOk;
}

// Follows the same pattern as ParseTransfer, but its options do not depend on each other, so each
// is judged on the spot and only the two link names are left for the end. command must arrive with
// its defaults.
int ParseCable(int argc, char** argv, CableCommand& command) {
  static const option longOptions[] = {
      {"baud", required_argument, nullptr, kBaud},
      {"bit-errors", required_argument, nullptr, kBitErrors},
      {"drop", required_argument, nullptr, kDrop},
      {"dup", required_argument, nullptr, kDup},
      {"garbage", required_argument, nullptr, kGarbage},
      {"seed", required_argument, nullptr, kSeed},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0}};
  optind = 1;
  opterr = 0;
  for (;;) {
    int c = getopt_long(argc, argv, ":h", longOptions, nullptr);
    if (c == -1) break;
    const char* v = optarg;
    switch (c) {
      case 'h': PrintCableHelp(); return -1;
      case kBaud:
        // The lowest speed is 50, so the default of 0, which stands for an unpaced cable, can be
        // had only by leaving --baud out.
        if (!ParseLong(v, 50, 100000000, command.baud))
          return BadValue("cable", "--baud", v, "a speed in bit/s such as 115200");
        break;
      case kBitErrors:
        if (!ParseRate(v, command.bitErrors))
          return BadValue("cable", "--bit-errors", v, "a probability per byte from 0 to 1");
        break;
      case kDrop:
        if (!ParseRate(v, command.drop))
          return BadValue("cable", "--drop", v, "a probability per byte from 0 to 1");
        break;
      case kDup:
        if (!ParseRate(v, command.dup))
          return BadValue("cable", "--dup", v, "a probability per byte from 0 to 1");
        break;
      case kGarbage:
        if (!ParseRate(v, command.garbage))
          return BadValue("cable", "--garbage", v, "a probability per byte from 0 to 1");
        break;
      case kSeed: {
        char* end = nullptr;
        errno = 0;
        // strtoull takes a minus sign and wraps the number round, so "-1" would become the largest
        // unsigned value. NumberStart allows the sign, hence the extra test.
        if (!NumberStart(v) || *v == '-') return BadValue("cable", "--seed", v, "a whole number");
        command.seed = std::strtoull(v, &end, 10);
        // Refuses trailing text such as "12x" and numbers too large for unsigned long long, which
        // strtoull reports through errno after returning the maximum.
        if (errno != 0 || *end != '\0')
          return BadValue("cable", "--seed", v, "a whole number");
        // Zero is a valid seed and also the default, so this flag is the only way to tell "--seed
        // 0" from no seed.
        command.seedGiven = true;
        break;
      }
      case ':':
        UsageError("cable", "option " + Offending(argc, argv) + " needs a value");
        return kExitUsage;
      default:
        UsageError("cable", "unknown option " + Offending(argc, argv));
        return kExitUsage;
    }
  }
  // What remains after the options must be exactly two words. Because getopt_long gathers the
  // other arguments at the end, the links may come before the options, as the usage line shows
  // them.
  if (argc - optind != 2) {
    UsageError("cable", "give the two link names LINK_A and LINK_B");
    return kExitUsage;
  }
  command.linkA = argv[optind];
  command.linkB = argv[optind + 1];
  return kExitOk;
}

// Like the other help texts this is one string of joined literals, printed with fputs so that a
// percent sign would need no doubling. Nothing ties it to the parsers: the YMODEM default and the
// exit statuses named here have to be changed by hand along with options.h.
void PrintMainHelp() {
  std::fputs(
      "Usage: sioxfer COMMAND [OPTIONS] [ARGUMENTS]\n"
      "\n"
      "Moves files over a serial port with XMODEM, XMODEM-1K, YMODEM, ZMODEM or plain ASCII text.\n"
      "\n"
      "Commands:\n"
      "  send [OPTIONS] FILE...           send files (YMODEM unless told otherwise)\n"
      "  receive [OPTIONS] [FILE|DIR]     receive files (YMODEM: into DIR, default '.')\n"
      "  ports                            list this machine's serial devices and COM numbers\n"
      "  cable LINK_A LINK_B [OPTIONS]    run a virtual null-modem cable between two links\n"
      "  demo                             a YMODEM transfer over a virtual 115200 bit/s cable\n"
      "\n"
      "Examples:\n"
      "  sioxfer send --port /dev/ttyUSB0 --baud 115200 firmware.bin\n"
      "  sioxfer send --xmodem --port COM1 image.bin\n"
      "  sioxfer receive --port /dev/ttyUSB0 --baud 115200 downloads/\n"
      "  sioxfer send --ascii --pace 2 --xon-xoff --port COM2 notes.txt\n"
      "  picocom --send-cmd 'sioxfer send --ymodem --port -' /dev/ttyUSB0\n"
      "\n"
      "Each command has its own help: sioxfer send --help, sioxfer receive --help, ...\n"
      "Exit status: 0 success, 1 the transfer failed or was cancelled, 2 a usage error.\n",
      stdout);
}

namespace {

// The common tail of the send and receive helps, kept once so that they cannot drift apart. The
// defaults it quotes, COM1, 19200, 8 data bits and 1 stop bit, repeat those of LineOptions and
// must be kept in step with them.
void PrintLineHelp() {
  std::fputs(
      "Port and line:\n"
      "  --port COMn|DEVICE|-  COM1..COM16, or a device path such as /dev/ttyUSB0 (default COM1);\n"
      "                        usb:SERIAL or usb:VENDOR:PRODUCT names a USB adapter.\n"
      "                        COMn is /dev/ttyS<n-1> unless the environment variable OVIK_COM<n>\n"
      "                        names another device; 'sioxfer ports' lists them.\n"
      "                        -: the line is standard input and output, as a terminal program\n"
      "                        (picocom, minicom, screen, socat) hands it over; its settings stay\n"
      "                        as they are unless --baud, --parity, --data, --stop or --flow is\n"
      "                        given, and everything sioxfer says goes to standard error.\n"
      "  --baud N              speed in bit/s (default 19200)\n"
      "  --parity P            none (default), odd, even, mark or space\n"
      "  --data N              data bits: 5, 6, 7 or 8 (default 8; XMODEM and YMODEM need 8)\n"
      "  --stop N              stop bits: 1 (default), 1.5 or 2\n"
      "  --flow F              none (default), hardware (RTS/CTS) or software (XON/XOFF;\n"
      "                        ASCII only)\n"
      "  --dtr on|off          switch DTR (default: left as the port opens)\n"
      "  --rts on|off          switch RTS (default: left as the port opens)\n"
      "\n"
      "Output:\n"
      "  -v, --verbose         show the driver's messages; repeat for more detail (up to -vvv)\n"
      "  -q, --quiet           show nothing but errors\n"
      "  --trace FILE|-        write every byte of the line, both ways, to FILE (- standard\n"
      "                        error): time in ms, direction, hex, text and the protocol's\n"
      "                        reading (block start, number, data, check, ACK, NAK, CAN, EOT)\n"
      "  -h, --help            show this help\n"
      "\n"
      "On a terminal a progress line shows the file, bytes and total, per cent, rate, time left\n"
      "and, for XMODEM and YMODEM, the NAK count; otherwise a plain progress line is printed\n"
      "every few seconds.\n"
      "Ctrl-C cancels: the other end is told (CAN characters), a partly received file is kept\n"
      "as NAME.partial and said so, and the port is closed. Ctrl-C again quits at once.\n"
      "With --port - on one's own terminal, what is typed is line data: Ctrl-X five times\n"
      "cancels there, at any moment.\n"
      "\n"
      "Exit status: 0 success, 1 the transfer failed or was cancelled (or a file, directory or\n"
      "port could not be used), 2 a usage error such as a bad option value.\n",
      stdout);
}

}  // namespace

void PrintSendHelp() {
  // The limits and defaults quoted here repeat the checks in ParseTransfer and the values in
  // TransferOptions, such as 1 to 100 and 10 for --retries. A change there needs the same change
  // in this text.
  std::fputs(
      "Usage: sioxfer send [OPTIONS] FILE...\n"
      "\n"
      "Sends files over a serial port. The receiver must be started first (or within 60 s).\n"
      "\n"
      "Protocol (choose one):\n"
      "  --ymodem              YMODEM batch, 1024-byte blocks, name and length sent (default);\n"
      "                        several FILEs go in one batch\n"
      "  --xmodem              XMODEM, 128-byte blocks; the receiver chooses checksum or CRC.\n"
      "                        The file arrives padded to a multiple of 128 bytes.\n"
      "  --xmodem-1k           XMODEM with 1024-byte blocks\n"
      "  --zmodem              ZMODEM (sz/rz): streamed, CRC-32, name, length and time sent;\n"
      "                        several FILEs go in one session\n"
      "  --ascii               plain text: the file's bytes as they are, in bursts of 32\n"
      "\n"
      "ZMODEM options:\n"
      "  --resume              ask the receiver to go on with a file it has part of\n"
      "  --escape-control      escape every control character both ways (for lines that eat some)\n"
      "\n"
      "XMODEM and YMODEM options:\n"
      "  --retries N           send each block at most N times, 1 to 100 (default 10)\n"
      "\n"
      "ASCII options:\n"
      "  --pace MS             pause per character in milliseconds, taken 32 at a time (default 0)\n"
      "  --end-char N|none     send character N (such as 26 for Ctrl-Z) after the file (default none)\n"
      "  --echo                print the text as it is sent\n"
      "  --xon-xoff            let the receiver hold the text back with XOFF and XON\n"
      "\n"
      "Only the file's own name (not its directory) is sent in a YMODEM header.\n"
      "\n",
      stdout);
  // Must come after the text above, which ends with a blank line to set off the port section that
  // follows.
  PrintLineHelp();
}

// The padding it mentions rounds up to whole 128-byte blocks: a file of 300 bytes arrives as 384.
// The waits quoted, 30 and 5 seconds, are the defaults of firstWait and quietWait.
void PrintReceiveHelp() {
  std::fputs(
      "Usage: sioxfer receive [OPTIONS] [FILE | DIRECTORY]\n"
      "\n"
      "Receives files over a serial port; start it before the sender.\n"
      "  YMODEM, ZMODEM: files are written under the names the sender gives, into DIRECTORY (default\n"
      "          the current directory); a FILE names the first file of the batch.\n"
      "  XMODEM and ASCII carry no name: FILE is required.\n"
      "Each file is received into a private folder inside the receiving directory and moved to\n"
      "its name only when it is complete; a file that does not arrive whole is kept as\n"
      "NAME.partial. An existing file of the same name is kept and the received one refused\n"
      "(YMODEM: the batch is cancelled there; ZMODEM: that file is skipped), unless one of these\n"
      "is given:\n"
      "  --overwrite           replace an existing file once the new one is complete\n"
      "  --rename              keep both: the received file becomes NAME.1 (NAME.2, ...)\n"
      "  --max-size BYTES      accept no file larger than BYTES: a YMODEM header announcing more\n"
      "                        is refused (the batch cancelled), and data past it ends the\n"
      "                        transfer, keeping the first BYTES as NAME.partial\n"
      "\n"
      "Protocol (choose one):\n"
      "  (none)                YMODEM, or ZMODEM when the sender speaks it (sz, --zmodem)\n"
      "  --ymodem              YMODEM batch\n"
      "  --zmodem              ZMODEM (sz/rz) session: names, lengths and times from the sender\n"
      "  --xmodem              XMODEM (the file arrives padded to a multiple of 128 bytes)\n"
      "  --xmodem-1k           XMODEM with 1024-byte blocks (the same receiver as --xmodem)\n"
      "  --ascii               plain text, until the line is quiet, an end character or a CAN\n"
      "\n"
      "ZMODEM options:\n"
      "  --resume              go on with NAME.partial (or a shorter NAME) from where it ends,\n"
      "                        after the sender's CRC of that part agrees\n"
      "  --escape-control      ask the sender to escape every control character\n"
      "\n"
      "XMODEM and YMODEM options:\n"
      "  --checksum            ask for the 8-bit checksum instead of the CRC-16\n"
      "  --timeout SECONDS     wait this long for each block, 1 to 10 (default 4)\n"
      "  --retries N           NAK each block at most N times, 1 to 100 (default 10)\n"
      "\n"
      "ASCII options:\n"
      "  --end-char N|none     the character that ends the text, such as 26 (Ctrl-Z); it is not\n"
      "                        stored. With none (the default) a NUL byte ends it.\n"
      "  --first-wait S        give up when nothing arrives within S seconds (default 30)\n"
      "  --quiet-wait S        end when the line has been quiet for S seconds (default 5)\n"
      "  --echo                print the text as it arrives\n"
      "  --xon-xoff            hold the sender back with XOFF and XON while the queue is full\n"
      "\n"
      "XMODEM and YMODEM wait for a sender without a time limit, ASCII up to --first-wait;\n"
      "press Ctrl-C to stop.\n"
      "\n",
      stdout);
  PrintLineHelp();
}

// Ten bits a byte counts the start and stop bit with the eight data bits, so --baud 9600 means 960
// bytes a second each way. The range 0..1 for the rates is the one ParseRate enforces.
void PrintCableHelp() {
  std::fputs(
      "Usage: sioxfer cable LINK_A LINK_B [OPTIONS]\n"
      "\n"
      "Runs a virtual null-modem cable: two pseudo-terminals named by the symbolic links LINK_A\n"
      "and LINK_B, each one's output arriving at the other. Use the links as --port of two\n"
      "sioxfer (or any other serial program). Prints \"ready\" when the links exist and runs\n"
      "until Ctrl-C, then prints what crossed and removes the links.\n"
      "\n"
      "Options:\n"
      "  --baud N              pace each direction at N bit/s, ten bits a byte (default: unpaced)\n"
      "  --bit-errors RATE     probability per byte (0..1) that one bit is flipped\n"
      "  --drop RATE           probability per byte that it is lost\n"
      "  --dup RATE            probability per byte that it arrives twice\n"
      "  --garbage RATE        probability per byte that 1..8 random bytes follow it\n"
      "  --seed N              seed of the damage, to replay a run (default: drawn, and\n"
      "                        printed when the cable damages bytes)\n"
      "  -h, --help            show this help\n",
      stdout);
}

// The figures hang together: 115200 bit/s at ten bits a byte is 11520 bytes/s, and 300 KiB is
// 307200 bytes, which takes about 26.7 seconds at best. A change to the size or the speed changes
// the half minute as well.
void PrintDemoHelp() {
  std::fputs(
      "Usage: sioxfer demo\n"
      "\n"
      "Needs no hardware and no options. Makes a virtual null-modem cable paced at 115200 bit/s,\n"
      "starts 'sioxfer receive' on one end as a child process, sends a generated file of 300 KiB\n"
      "with YMODEM from the other end with the progress display, checks that the received file\n"
      "is identical, and prints the time, the rate and the share of the line's capacity\n"
      "(11520 bytes/s at 115200 bit/s, 8N1). Takes about half a minute.\n"
      "Exit status: 0 when the file arrived identical, 1 otherwise.\n",
      stdout);
}

// The COM rule counts from one and the device names from zero, so COM3 is /dev/ttyS2.
// PrintLineHelp states the same rule, and the two texts must agree.
void PrintPortsHelp() {
  std::fputs(
      "Usage: sioxfer ports\n"
      "\n"
      "Lists the serial devices of this machine, read from sysfs without opening any: each\n"
      "ttyS with a UART, ttyUSB, ttyACM, ttyAMA and rfcomm device, and each pseudo-terminal that\n"
      "a lock file names or OVIK_COM<n> maps; with its driver, USB vendor:product, maker,\n"
      "product and serial number, its /dev/serial/by-id and by-path names, the process whose\n"
      "lock file holds it, the COM number it maps to and a --port name that survives\n"
      "re-plugging. COMn is /dev/ttyS<n-1> unless the environment variable OVIK_COM<n> names\n"
      "another device; a device path, usb:SERIAL or usb:VENDOR:PRODUCT can be given to --port.\n",
      stdout);
}
