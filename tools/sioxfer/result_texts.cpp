// Result codes of the three libraries as a person reads them: the code's name, the library's
// own words for it, and for a failed transfer a hint at what to try.
#include "result_texts.h"

#include <bresk32.h>
#include <ovik32.h>
#include <tambel32.h>
#include <zmodem.h>

namespace {

// Turns a numeric result code into text in two independent ways: a description of what the code
// is, and advice chosen by code, direction and kind of line. The description looks in a local
// table first and asks the ZMODEM library only when the table has no entry. DescribeResult wraps
// that text with the number and, for a system error, the details the serial library holds at that
// moment. ResultAdvice does not use the table, so a new code needs an entry in each place where it
// should be known.
struct CodeText {
  int code;
  const char* name;
  const char* text;
};

// Searched from the top, so the first entry with a given code wins. The ZM_ codes are left out
// because ResultText gets their name and text from the ZMODEM library.
const CodeText kTexts[] = {
    {SIO_BAD_PORT_ID, "SIO_BAD_PORT_ID", "Bad port ID"},
    {SIO_PORT_OPEN, "SIO_PORT_OPEN", "Port already open"},
    {SIO_PORT_NOT_OPEN, "SIO_PORT_NOT_OPEN", "Port not open"},
    {SIO_MEMORY, "SIO_MEMORY", "Memory"},
    {SIO_DEFAULT, "SIO_DEFAULT", "Default"},
    {SIO_HARDWARE, "SIO_HARDWARE", "Hardware"},
    {SIO_BYTE_SIZE, "SIO_BYTE_SIZE", "Byte size"},
    {SIO_BAUD_RATE, "SIO_BAUD_RATE", "BaudRate"},
    {SIO_NO_DATA, "SIO_NO_DATA", "No data"},
    {SIO_RANGE, "SIO_RANGE", "Range"},
    {SIO_ABORTED, "SIO_ABORTED", "Aborted"},
    {SIO_WIN32_ERROR, "SIO_WIN32_ERROR", "system error"},
    {XY_UNKNOWN, "XY_UNKNOWN", "Unknown error"},
    {XY_ALREADY_ACTIVE, "XY_ALREADY_ACTIVE", "Already active"},
    {XY_CANNOT_OPEN, "XY_CANNOT_OPEN", "Cannot open file"},
    {XY_EMPTY_FILE, "XY_EMPTY_FILE", "File is empty"},
    {XY_NO_STARTUP, "XY_NO_STARTUP", "Expected startup character (NAK or 'C') not received"},
    {XY_NOT_NCG, "XY_NOT_NCG", "Startup character was not NAK or 'C'"},
    {XY_DISK_READ, "XY_DISK_READ", "Disk read error"},
    {XY_NO_EOT_ACK, "XY_NO_EOT_ACK", "EOT character not ACKed"},
    {XY_INTERNAL, "XY_INTERNAL", "Internal error"},
    {XY_CANCELLED, "XY_CANCELLED", "Cancelled by other end"},
    {XY_OUT_OF_SYNC, "XY_OUT_OF_SYNC", "Out of sync"},
    {XY_RETRIES, "XY_RETRIES", "Retry limit exceeded"},
    {XY_BAD_PACKET_NBR, "XY_BAD_PACKET_NBR", "Bad packet number"},
    {XY_TIMED_OUT, "XY_TIMED_OUT", "Timed out awaiting incoming character"},
    {XY_NO_SUCH_FILE, "XY_NO_SUCH_FILE", "No such file"},
    {XY_NOT_ACTIVE, "XY_NOT_ACTIVE", "Port not active"},
    {XY_PORT_RANGE, "XY_PORT_RANGE", "Port range"},
    {XY_DISK_WRITE, "XY_DISK_WRITE", "Disk write error"},
    {XY_ABORTED, "XY_ABORTED", "Aborted by user"},
    {ASC_NOT_INITIALIZED, "ASC_NOT_INITIALIZED", "Driver not initialized"},
    {ASC_CANNOT_OPEN, "ASC_CANNOT_OPEN", "Cannot open file"},
    {ASC_DISK_IO, "ASC_DISK_IO", "Disk I/O error"},
    {ASC_BAD_STATE, "ASC_BAD_STATE", "Bad state"},
};

// The result points into the constant table and stays valid for the whole run. Null means only
// that the table lacks the code, not that the code is unknown.
const CodeText* Find(int code) {
  for (const CodeText& t : kTexts)
    if (t.code == code) return &t;
  return nullptr;
}

}  // namespace

std::string ResultText(int code) {
  const CodeText* t = Find(code);
  // A null name from zmResultName marks a code that ZMODEM does not define either; it is checked
  // before the std::string is built, which must not be given a null pointer.
  if (t == nullptr && zmResultName(code) != nullptr)
    return std::string(zmResultName(code)) + ", " + zmResultText(code);
  if (t == nullptr) return "unknown result code";
  return std::string(t->name) + ", " + t->text;
}

std::string DescribeResult(int code) {
  // The parenthesis opened here is closed in the return, so that the system's error text lands
  // inside it, after the code's own text.
  std::string text = std::to_string(code) + " (" + ResultText(code);
  if (code == SIO_WIN32_ERROR) {
    char why[160] = "";
    int err = SioWinError(why, sizeof why);
    // The system's error number helps a search; the network port's own codes (marked by bit
    // 0x20000000) are internal, and their text says it all.
    bool ownCode = (static_cast<unsigned>(err) & 0x20000000u) != 0;
    // An error of 0 adds nothing. An error of 5 adds its text and " [5]", while 0x20000005 has the
    // marking bit set and adds the text alone.
    if (err != 0) text += ": " + std::string(why) + (ownCode ? "" : " [" + std::to_string(err) + "]");
  }
  return text + ")";
}

std::string ResultAdvice(int code, bool sending, bool standardIo) {
  // This has to come before the switch, where the same two codes give the advice about a connected
  // device, which makes no sense for a pipe or a terminal's standard input.
  if (standardIo && (code == SIO_WIN32_ERROR || code == SIO_PORT_NOT_OPEN))
    return "standard input or output was closed: the terminal program, or the program at the "
           "other end of the pipe, ended the connection";
  // The cases mix codes of several libraries, and the compiler rejects two labels of equal value,
  // so a code added here must differ in number from the others. The direction matters only for
  // XY_TIMED_OUT and the two cannot-open codes; the other texts are the same for a send and a
  // receive.
  switch (code) {
    // The wording addresses the sending side, whatever the value of sending, because this code
    // means that the receiver's startup character did not come.
    case XY_NO_STARTUP:
      return "the receiver never asked for the file: start the receiver first (within 60 s), "
             "with the same protocol and --baud";
    case XY_TIMED_OUT:
      return sending ? "the receiver stopped answering: check the cable, that both ends use the "
                       "same --baud, and that the receiver is still running"
                     : "the sender stopped sending: check the cable and that both ends use the "
                       "same protocol and --baud; a slow sender may need a longer --timeout";
    case XY_CANCELLED:
    case ZM_CANCELLED:
      return "the other end cancelled the transfer";
    case ZM_NO_STARTUP:
      return "no ZMODEM receiver answered: start 'sioxfer receive' or rz at the other end, with "
             "the same --baud";
    case ZM_PEER_XYMODEM:
      return "the receiver runs XMODEM or YMODEM (it asks with 'C' or NAK): send with --ymodem or "
             "--xmodem here, or receive with rz there";
    case ZM_RETRIES:
    case ZM_TIMED_OUT:
      return "the line lost too much: check the cable and that both ends use the same --baud, or "
             "try a lower --baud";
    case ZM_TOO_LARGE:
      return "the sender's file passed the size limit";
    case ZM_DISK_WRITE:
    case ZM_DISK_READ:
      return "a file could not be written or read: is the disk full?";
    case ZM_PROTOCOL:
      return "the other end sent what ZMODEM does not allow; the file is kept as it arrived";
    // Both codes point to bytes that do not fit the expected block sequence, so the advice is
    // about matching protocol and line settings and not about the cable, as it is for XY_RETRIES.
    case XY_OUT_OF_SYNC:
    case XY_BAD_PACKET_NBR:
      return "unexpected characters on the line: check that both ends use the same protocol "
             "(--xmodem, --xmodem-1k or --ymodem) and the same --baud, --parity and --data";
    case XY_RETRIES:
      return "too many damaged blocks: check the cable and the line settings, or try a lower --baud";
    // The data has already been sent when the end-of-file character goes out, so a missing answer
    // does not prove that the file was lost.
    case XY_NO_EOT_ACK:
      return "the receiver did not confirm the end of the file; the file may still have arrived whole";
    case XY_CANNOT_OPEN:
    case ASC_CANNOT_OPEN:
      return sending ? "check that the file exists and can be read"
                     : "check that the directory can be written and that the name the sender gave is a "
                       "plain file name";
    case XY_DISK_READ:
      return "the file could not be read (XMODEM cannot send an empty file; use --ymodem)";
    case XY_DISK_WRITE:
    case ASC_DISK_IO:
      return "a file could not be written or read: is the disk full?";
    case SIO_WIN32_ERROR:
    case SIO_PORT_NOT_OPEN:
      return "the port failed: is the device still connected?";
    // Codes such as XY_ABORTED or XY_EMPTY_FILE end here, so a caller has to expect an empty
    // string and leave out the hint.
    default:
      return "";
  }
}
