// DCB <-> termios for real devices. Uses the kernel's termios2 (TCGETS2/TCSETS2), so that any
// rate can be set with BOTHER; this file therefore takes the kernel's termios definitions and
// not <termios.h>.
//
// Raw mode always, but for a terminal that is not ours (the line of standard input and
// output), which keeps its settings save what a transfer needs. What termios cannot express is
// refused with EINVAL and leaves the device as it was; so is a setting that the driver did not
// take (read back after applying). The DCB fields that termios has no place for are kept by
// the device (tty_device.cpp) and given back to ReadDcb as the latest accepted block.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstring>

#include "plat_internal.h"

namespace plat {
namespace {

using detail::Fail;

struct Rate {
    DWORD bps;
    unsigned code;
};
const Rate kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

const tcflag_t kFormatBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

void SetRate(termios2& t, DWORD bps) {
    unsigned code = BOTHER;
    for (const Rate& r : kRates)
        if (r.bps == bps) code = r.code;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= code | (code << IBSHIFT);
    t.c_ispeed = bps;
    t.c_ospeed = bps;
}

// Within 2 %, the same tolerance the kernel uses when it matches a rate to a B* code.
bool RateTook(speed_t actual, DWORD wanted) {
    unsigned long long a = actual, w = wanted;
    unsigned long long diff = a > w ? a - w : w - a;
    return diff * 50 <= w;
}

// Raw mode: no line editing, echo, signals or translation, in either direction.
void MakeRaw(termios2& t) {
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXANY | IUCLC |
                   IMAXBEL);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CLOCAL | CREAD;
    // Reads on the device's own descriptor never wait (it is non-blocking); its waiting
    // descriptor sleeps in a read until input comes or a tenth of a second has passed.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = detail::kAwaitReadTenths;
}

// Rate, character format and flow control of the block; nothing else.
void SetLineBits(termios2& t, const DCB& dcb) {
    t.c_iflag &= ~(IXON | IXOFF);
    if (dcb.fOutX) t.c_iflag |= IXON;
    if (dcb.fInX) t.c_iflag |= IXOFF;
    t.c_cflag &= ~(kFormatBits | CRTSCTS);
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= sizes[dcb.ByteSize - 5];
    switch (dcb.Parity) {
        case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
        case EVENPARITY: t.c_cflag |= PARENB; break;
        case MARKPARITY: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
        default: break;
    }
    if (dcb.StopBits != ONESTOPBIT) t.c_cflag |= CSTOPB;
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) t.c_cflag |= CRTSCTS;
    SetRate(t, dcb.BaudRate);

    t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
}

void MakeTermios(termios2& t, const DCB& dcb) {
    MakeRaw(t);
    t.c_iflag &= ~(INPCK | IGNPAR);
    if (dcb.fParity && dcb.Parity != NOPARITY) t.c_iflag |= INPCK;
    SetLineBits(t, dcb);
}

// The character format as the device has it.
void ReadFormat(const termios2& t, DCB* out) {
    switch (t.c_cflag & CSIZE) {
        case CS5: out->ByteSize = 5; break;
        case CS6: out->ByteSize = 6; break;
        case CS7: out->ByteSize = 7; break;
        default: out->ByteSize = 8; break;
    }
    if (!(t.c_cflag & PARENB))
        out->Parity = NOPARITY;
    else if (t.c_cflag & CMSPAR)
        out->Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    else
        out->Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    if (!(t.c_cflag & CSTOPB))
        out->StopBits = ONESTOPBIT;
    else
        out->StopBits = out->ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
}

// Sets t and checks that the device took the rate and format (a pseudo-terminal carries bytes
// without a format and always reads back as 8 bits without parity); puts old back if not.
BOOL SetChecked(int fd, bool pseudoTerminal, const termios2& old, const termios2& t,
                DWORD rate) {
    // TCSANOW: input that has already arrived may be the peer's first character.
    if (ioctl(fd, TCSETS2, &t) != 0) {
        int e = errno;
        (void)ioctl(fd, TCSETS2, &old);
        Fail(e);
        return FALSE;
    }
    termios2 got;
    if (ioctl(fd, TCGETS2, &got) != 0) {
        Fail(errno);
        return FALSE;
    }
    bool formatTook = pseudoTerminal || (got.c_cflag & kFormatBits) == (t.c_cflag & kFormatBits);
    if (!RateTook(got.c_ospeed, rate) || !formatTook) {
        (void)ioctl(fd, TCSETS2, &old);
        Fail(EINVAL);
        return FALSE;
    }
    return TRUE;
}

// Switches DTR and RTS as the block's control modes ask; a device without modem lines (a
// pseudo-terminal) refuses, which does not make the settings fail.
void ApplyLines(int fd, const DCB& dcb) {
    int dtr = TIOCM_DTR, rts = TIOCM_RTS;
    if (dcb.fDtrControl == DTR_CONTROL_ENABLE) (void)ioctl(fd, TIOCMBIS, &dtr);
    if (dcb.fDtrControl == DTR_CONTROL_DISABLE) (void)ioctl(fd, TIOCMBIC, &dtr);
    if (dcb.fRtsControl == RTS_CONTROL_ENABLE) (void)ioctl(fd, TIOCMBIS, &rts);
    if (dcb.fRtsControl == RTS_CONTROL_DISABLE) (void)ioctl(fd, TIOCMBIC, &rts);
}

// The flow-control part of a block, from what the device does.
void ReadFlow(const termios2& t, DCB* out) {
    out->fOutX = (t.c_iflag & IXON) ? 1 : 0;
    out->fInX = (t.c_iflag & IXOFF) ? 1 : 0;
    bool hardware = (t.c_cflag & CRTSCTS) != 0;
    bool asked = out->fOutxCtsFlow || out->fRtsControl == RTS_CONTROL_HANDSHAKE;
    if (hardware != asked) {
        // The device was changed behind us (or is fresh): say what it does.
        out->fOutxCtsFlow = hardware ? 1 : 0;
        out->fRtsControl = hardware ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    }
    out->XonChar = static_cast<char>(t.c_cc[VSTART]);
    out->XoffChar = static_cast<char>(t.c_cc[VSTOP]);
}

}  // namespace

namespace detail {

DCB FreshDcb() {
    DCB d{};
    d.DCBlength = sizeof(DCB);
    d.BaudRate = 9600;
    d.fBinary = 1;
    d.fDtrControl = DTR_CONTROL_ENABLE;
    d.fRtsControl = RTS_CONTROL_ENABLE;
    d.fTXContinueOnXoff = 1;
    d.XonLim = 2048;
    d.XoffLim = 512;
    d.ByteSize = 8;
    d.Parity = NOPARITY;
    d.StopBits = ONESTOPBIT;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    return d;
}


void SetRawMode(int fd) {
    termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0) return;
    MakeRaw(t);
    (void)ioctl(fd, TCSETS2, &t);  // TCSANOW: keep what has arrived
}

bool SetReadWake(int fd, TerminalMode* known, bool* valid, unsigned char minChars,
                 unsigned char tenths) {
    termios2 t;
    if (!*valid && ioctl(fd, TCGETS2, &t) != 0) return false;
    if (*valid) std::memcpy(&t, known->bytes, sizeof t);
    t.c_cc[VMIN] = minChars;
    t.c_cc[VTIME] = tenths;
    *valid = ioctl(fd, TCSETS2, &t) == 0;  // TCSANOW: keep what has arrived
    if (*valid) std::memcpy(known->bytes, &t, sizeof t);
    return *valid;
}

bool ValidDcb(const DCB& dcb) {
    if (dcb.BaudRate == 0) return false;
    if (dcb.ByteSize < 5 || dcb.ByteSize > 8) return false;
    if (dcb.Parity > SPACEPARITY) return false;
    if (dcb.StopBits > TWOSTOPBITS) return false;
    // Termios has one "more than one stop bit" flag: 1.5 with 5 data bits, else 2.
    if (dcb.StopBits == ONE5STOPBITS && dcb.ByteSize != 5) return false;
    if (dcb.StopBits == TWOSTOPBITS && dcb.ByteSize == 5) return false;
    return true;
}

// The device's settings before a change, once the block has been found expressible.
static bool SettingsToChange(int fd, const DCB& dcb, termios2* old) {
    if (!ValidDcb(dcb)) {
        Fail(EINVAL);
        return false;
    }
    if (ioctl(fd, TCGETS2, old) != 0) {
        Fail(errno);
        return false;
    }
    return true;
}

BOOL ApplyDcb(int fd, bool pseudoTerminal, const DCB& dcb) {
    termios2 old;
    if (!SettingsToChange(fd, dcb, &old)) return FALSE;
    termios2 t = old;
    MakeTermios(t, dcb);
    if (!SetChecked(fd, pseudoTerminal, old, t, dcb.BaudRate)) return FALSE;
    ApplyLines(fd, dcb);
    return TRUE;
}

BOOL ReadDcb(int fd, bool pseudoTerminal, const DCB* last, DCB* dcb) {
    termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0) {
        Fail(errno);
        return FALSE;
    }
    DCB out = last != nullptr ? *last : FreshDcb();
    out.DCBlength = sizeof(DCB);
    // The rate as last set, unless the device now runs at another one.
    if (last == nullptr || !RateTook(t.c_ospeed, last->BaudRate)) out.BaudRate = t.c_ospeed;
    if (last != nullptr && pseudoTerminal) {
        *dcb = out;  // the format is the one last set, which the device cannot show
        ReadFlow(t, dcb);
        return TRUE;
    }
    ReadFormat(t, &out);
    if (last == nullptr) out.fParity = (t.c_iflag & INPCK) ? 1 : 0;
    *dcb = out;
    ReadFlow(t, dcb);
    return TRUE;
}

bool ReadLineSettings(int fd, DCB* dcb) {
    termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0) {
        Fail(errno);
        return false;
    }
    dcb->BaudRate = t.c_ospeed;
    ReadFormat(t, dcb);
    ReadFlow(t, dcb);
    return true;
}

BOOL ApplyLineSettings(int fd, bool pseudoTerminal, const DCB& dcb) {
    termios2 old;
    if (!SettingsToChange(fd, dcb, &old)) return FALSE;
    termios2 t = old;
    SetLineBits(t, dcb);
    const tcflag_t rateBits = CBAUD | (CBAUD << IBSHIFT);
    if (RateTook(old.c_ospeed, dcb.BaudRate)) {
        // The terminal's own rate, not one within 2 % of it.
        t.c_cflag = (t.c_cflag & ~rateBits) | (old.c_cflag & rateBits);
        t.c_ispeed = old.c_ispeed;
        t.c_ospeed = old.c_ospeed;
    }
    bool formatSame = pseudoTerminal || ((old.c_cflag ^ t.c_cflag) & kFormatBits) == 0;
    if (pseudoTerminal) t.c_cflag = (t.c_cflag & ~kFormatBits) | (old.c_cflag & kFormatBits);
    bool same = formatSame && ((old.c_cflag ^ t.c_cflag) & (rateBits | CRTSCTS)) == 0 &&
                old.c_ispeed == t.c_ispeed && old.c_ospeed == t.c_ospeed &&
                ((old.c_iflag ^ t.c_iflag) & (IXON | IXOFF)) == 0 &&
                old.c_cc[VSTART] == t.c_cc[VSTART] && old.c_cc[VSTOP] == t.c_cc[VSTOP];
    if (same) return TRUE;  // the terminal is left untouched
    return SetChecked(fd, pseudoTerminal, old, t, dcb.BaudRate);
}

bool MakeTransparent(int fd, TerminalMode* saved, bool* changed) {
    *changed = false;
    termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    static_assert(sizeof(termios2) <= sizeof saved->bytes, "room for a terminal's settings");
    std::memcpy(saved->bytes, &t, sizeof t);
    termios2 raw = t;
    // Bytes pass unchanged and unseen: no line editing, echo, signal characters or
    // translation. Rate, format, flow control and the control modes stay as they are.
    raw.c_iflag &= ~(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IMAXBEL);
    raw.c_oflag &= ~OPOST;
    raw.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (std::memcmp(&raw, &t, sizeof t) == 0) return true;
    if (ioctl(fd, TCSETS2, &raw) != 0) return false;  // TCSANOW: keep what has arrived
    *changed = true;
    return true;
}

void RestoreMode(int fd, const TerminalMode& saved) {
    termios2 t;
    std::memcpy(&t, saved.bytes, sizeof t);
    (void)ioctl(fd, TCSETS2, &t);
}

}  // namespace detail
}  // namespace plat
