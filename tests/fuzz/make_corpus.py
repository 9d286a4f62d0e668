#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into corpus/<target>/ (the files are kept in the
tree; run this again only to change the seeds). The encodings are those the targets read:
see fuzz_session.h and the head comment of each target."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
EOT, ACK, NAK, CAN = 0x04, 0x06, 0x15, 0x18


def head(kind, delay=0, on_write=False):
    return bytes([kind | (delay << 2) | (0x80 if on_write else 0)])


def raw(data, delay=0, on_write=False):
    return head(0, delay, on_write) + bytes([len(data)]) + bytes(data)


def block(number, data, big=False, delay=0, on_write=True):
    return head(2 if big else 1, delay, on_write) + bytes([number & 0xFF, len(data)]) + bytes(data)


def control(index, delay=0, on_write=True):  # 0 EOT, 1 ACK, 2 NAK, 3 CAN, 4 'C'
    return head(3, delay, on_write) + bytes([index])


SKIP = raw(b"", on_write=True)  # lets one write of the library go by


def text(n, seed=1):
    return bytes((i * 7 + seed) & 0xFF for i in range(n))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# The receiver: mode byte, disk byte, chunks.
for mode, name in ((0x01, "xmodem-crc"), (0x00, "xmodem-sum"), (0x09, "xmodem-crc-cts"),
                   (0x21, "xmodem-crc-trace")):
    write("xy_receive_fuzz", name, bytes([mode, 0]) + block(1, text(128)) + block(2, text(40)) +
          control(0))
write("xy_receive_fuzz", "xmodem-nak-and-repeat",
      bytes([0x01, 0]) + block(1, text(128)) + raw(b"\x01\x02\xfd" + text(60), on_write=True) + block(2, text(9)) +
      block(2, text(9)) + control(0))
write("xy_receive_fuzz", "xmodem-disk-full",
      bytes([0x81, 1]) + block(1, text(128)) + block(2, text(128)) + block(3, text(128)) + control(0))
write("xy_receive_fuzz", "xmodem-cancel", bytes([0x01, 0]) + block(1, text(128)) + control(3))
for mode, name in ((0x03, "ymodem-crc"), (0x02, "ymodem-sum"), (0x07, "ymodem-named")):
    write("xy_receive_fuzz", name,
          bytes([mode, 0]) + block(0, b"dir/a.txt\x00" + b"1100 0 0") + SKIP +
          block(1, text(255), big=True) + block(2, text(76)) + control(0) + SKIP +
          block(0, b"b.txt\x00" + b"5") + SKIP + block(1, text(5)) + control(0) + SKIP +
          block(0, bytes(128)))

# The sender: mode byte, two length bytes, chunks (answers).
C, NAKC = raw(b"C"), raw(bytes([NAK]))
ack = raw(bytes([ACK]), delay=4, on_write=True)
# The check of a file's first block goes out at a later tick than its data: one write to let by.
for mode, length, blocks, start, name in ((0x00, 300, 3, C, "xmodem-crc"),
                                          (0x00, 300, 3, NAKC, "xmodem-sum"),
                                          (0x01, 3000, 11, C, "xmodem-1k"),
                                          (0x04, 300, 3, C, "xmodem-cts"),
                                          (0x08, 130, 2, C, "xmodem-trace")):
    write("xy_send_fuzz", name, bytes([mode, length & 0xFF, length >> 8]) + start + ack + SKIP +
          ack * blocks)
write("xy_send_fuzz", "ymodem", bytes([0x02, 0xDC, 0x05]) + C + ack + SKIP + raw(b"C", 4) +
      ack * 5 + raw(bytes([ACK]) + b"C", 4, True) + ack)
write("xy_send_fuzz", "naks-and-cancel", bytes([0x00, 0x00, 0x02]) + C +
      raw(bytes([NAK]), 4, True) + SKIP + raw(bytes([NAK]), 4, True) + raw(bytes([CAN, CAN]), 4, True))

# The header: mode byte, data field.
for mode, field, name in ((0x01, b"hello.txt\x00300", "plain"),
                          (0x00, b"C:\\UP\\NOTES.TXT\x00300 0 0", "drive-and-fields"),
                          (0x03, b"a/b/../x\x00-5", "negative"),
                          (0x01, b"/usr/data/report.txt\x00abc", "no-digits"),
                          (0x05, b"long/" + b"n" * 200 + b"\x00" + b"12", "long-name"),
                          (0x01, b"..\x00" + b"7", "dot-dot"),
                          (0x01, b"x" * 128, "no-nul"),
                          (0x01, b"\x00", "end-of-batch"),
                          (0x01, b"w\x00 \t+4294967297", "wrap")):
    write("xy_header_fuzz", name, bytes([mode]) + field)

# The ASCII driver: mode, end character, waits, two length bytes, chunks.
write("asc_fuzz", "receive-end-char", bytes([0x18, 0x1A, 0x21, 0, 0]) + raw(b"Hello, world\r\n") +
      raw(text(200), delay=3) + raw(b"tail\x1a"))
write("asc_fuzz", "receive-cancel", bytes([0x1A, 0x00, 0x12, 0, 0]) + raw(b"abc") +
      raw(bytes([CAN])))
write("asc_fuzz", "receive-quiet", bytes([0x28, 0x04, 0x21, 0, 0]) + raw(b"abc" * 80) +
      raw(b"def" * 80, delay=20) + raw(b"x", delay=31))
write("asc_fuzz", "send-plain", bytes([0x19, 0x1A, 0x01, 100, 0]))
write("asc_fuzz", "send-xoff-xon", bytes([0x1B, 0x00, 0x00, 0x00, 0x04]) +
      raw(b"\x13", on_write=True) + raw(b"z\x11", delay=10) + raw(b"\x13", on_write=True) +
      raw(b"\x18", delay=5))
write("asc_fuzz", "send-echo", bytes([0x1D, 0x04, 0x02, 0x40, 0x01]) + raw(b"\x13\x11", on_write=True))

# The network port: flags (bit 0 raw TCP, bits 1-3 the server's read size, bits 4 and 5 below),
# the server's part's length (two bytes), the server's bytes, then (operation, argument) pairs:
# 0 write, 1 read, 2 count, 3 settings, 4 line, 5 purge, 6 modem status, 7 a wait's look.
IAC, DO, DONT, WILL, WONT, SB, SE, NOP = 255, 253, 254, 251, 252, 250, 240, 241


def sub(*payload):
    out = bytes([IAC, SB, 44])
    for b in payload:
        out += bytes([b, b]) if b == IAC else bytes([b])
    return out + bytes([IAC, SE])


def net(flags, server, ops):
    return bytes([flags, len(server) >> 8, len(server) & 0xFF]) + server + bytes(ops)


GRANT = bytes([IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 0, IAC, DO, 0, IAC, DO, 44]) + sub(107, 0x30)
ANSWERS = (sub(101, 0, 0, 0x4B, 0) + sub(102, 8) + sub(103, 1) + sub(104, 1) + sub(105, 1) +
           sub(105, 9) + sub(105, 12))
OPS = [3, 19, 0, 40, 1, 200, 2, 0, 6, 0, 4, 5, 5, 8, 0, 255, 1, 10, 7, 1, 2, 0]
write("rfc2217_fuzz", "ser2net-session", net(0x02, GRANT + ANSWERS + b"ab\xff\xffc" + sub(108) +
                                              b"held" + sub(109) + sub(107, 0xF0), OPS))
write("rfc2217_fuzz", "suspend-never-resumed", net(0x00, GRANT + ANSWERS + sub(108), [0, 200] * 4))
write("rfc2217_fuzz", "option-flood", net(0x00, bytes([IAC, DO, 99]) * 800 + GRANT, [0, 50, 1, 10]))
write("rfc2217_fuzz", "nop-flood-slow-reader", net(0x0E, bytes([IAC, NOP]) * 1000 + GRANT + ANSWERS,
                                                  [0, 255] * 8 + [1, 255]))
write("rfc2217_fuzz", "raw-data", net(0x01, b"x" * 3000, [1, 255, 0, 100, 2, 0, 5, 0x0A]))
# Bit 4: the server keeps its side open; bit 5: it stops reading after 256 bytes.
write("rfc2217_fuzz", "suspend-kept-open", net(0x10, GRANT + ANSWERS + sub(108), [0, 200, 0, 10]))
write("rfc2217_fuzz", "stops-reading", net(0x30, GRANT + ANSWERS, [0, 255] * 16))
write("rfc2217_fuzz", "never-negotiates", net(0x10, bytes([IAC, NOP]) * 50, [0, 1]))
