// What the tests see of a terminal's settings: the device's own (read with the kernel's
// termios2, so that a BOTHER rate shows exactly) and the last settings the platform library
// handed to the kernel. A pseudo-terminal always reads back as 8 bits without parity, so the
// character format is checked on what was handed over.
#pragma once

struct LineState {
    unsigned iflag, oflag, cflag, lflag;
    unsigned ispeed, ospeed;
    unsigned char vstart, vstop;
};

bool ReadLineState(int fd, LineState* out);

// The last set-attributes request of this process: its state, and whether it was the plain
// "now" form (never one that drains or flushes). False if none since ForgetLineSets.
bool LastLineSet(LineState* out, bool* applyNow);
void ForgetLineSets();

// The kernel's flag values, named as in termios.
namespace line {
extern const unsigned CBAUD_, BOTHER_, B2400_, B19200_, B9600_, B115200_, CSIZE_, CS5_, CS7_, CS8_,
    PARENB_, PARODD_, CMSPAR_, CSTOPB_, CRTSCTS_, CLOCAL_, CREAD_, IXON_, IXOFF_, ICRNL_,
    ISTRIP_, OPOST_, ICANON_, ECHO_, ISIG_, IEXTEN_;
}
