#!/usr/bin/env python3
# A YMODEM receiver that ends the batch its own way, for sioxfer's sender: it takes one batch on
# the link given, acknowledges every block and EOT, writes each file (cut to its header's
# length) into the folder given, and then, asked for the closing block with 'C', cancels with
# two CANs instead of answering it (--cancel-at closing). --cancel-at data cancels after the
# first data block instead.
#   ymodem_peer.py LINK FOLDER --cancel-at closing|data
import os, select, sys, termios, tty

SOH, STX, EOT, ACK, CAN = 0x01, 0x02, 0x04, 0x06, 0x18
link, folder, where = sys.argv[1], sys.argv[2], sys.argv[4]
fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
tty.setraw(fd, termios.TCSANOW)


def read_exact(n):
    got = b""
    while len(got) < n:
        if not select.select([fd], [], [], 10)[0]:
            sys.exit("peer: the sender fell silent")
        got += os.read(fd, n - len(got))
    return got


def block():
    """The data of the next block, or None for an EOT."""
    start = read_exact(1)[0]
    if start == EOT:
        return None
    if start not in (SOH, STX):
        sys.exit("peer: 0x%02x where a block was due" % start)
    rest = read_exact((128 if start == SOH else 1024) + 4)  # number, complement, data, CRC
    return rest[2:-2]


def send(*chars):
    os.write(fd, bytes(chars))
    termios.tcdrain(fd)


send(ord("C"))
while True:
    header = block()
    if header is None:
        sys.exit("peer: an EOT where a header was due")
    name = header.split(b"\0")[0].decode()
    send(ACK)
    if not name:
        sys.exit("peer: the sender closed the batch itself")
    size = int(header.split(b"\0")[1].split(b" ")[0])
    send(ord("C"))
    data = b""
    while True:
        got = block()
        if got is None:
            break
        data += got
        if where == "data":
            send(CAN, CAN)
            sys.exit(0)
        send(ACK)
    send(ACK)  # the EOT
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data[:size])
    send(ord("C"))  # ready for the next header
    if where == "closing":
        # The next header is the closing block of a single-file batch, or the next file's.
        read_exact(1)
        send(CAN, CAN)
        sys.exit(0)
