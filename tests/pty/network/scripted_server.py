#!/usr/bin/env python3
"""A scripted RFC 2217 server on the loopback address, for what a pseudo-terminal behind ser2net
cannot show: modem-state and line-state notifications, flow control of the client, refused
settings, a server that never negotiates, one that stops answering, one that closes.

    scripted_server.py MODE LOG

Prints its port on the first line of standard output, then serves one connection after another
until killed. LOG receives one line per event: "cmd C V1 V2 ..." for each COM-PORT-OPTION command,
"data HEX" for each piece of data, "suspended"/"resumed" around a pause of the client.

MODE:
  normal         grants everything, answers each command with its value, echoes data; after the
                 negotiation reports CTS and DSR on. Data byte 'M' makes it report DCD and RI on
                 and a framing error; 'S' suspends the client for 0.5 s.
  silent         accepts and never says a word.
  refuse-option  turns the COM-PORT-OPTION down.
  refuse-rate    answers every rate but 19200 with 19200 (it keeps its rate).
  no-answer      negotiates, then answers no command.
  close-after N  as normal, but closes the connection after N bytes of data.

Hostile modes, for the client's limits on time and memory:
  option-flood       sends IAC DO 99 for ever from the start and never reads.
  option-flood-read  the same, reading (and dropping) what the client sends.
  option-loop        never grants the option; asks DO / DONT SUPPRESS-GO-AHEAD in turn for ever.
  nop-flood          never negotiates; sends IAC NOP for ever, reading what comes.
  suspend            as normal, but suspends the client right after the negotiation, for ever.
  stop-reading N     as normal, but reads nothing more once N bytes of data have come.
  flood-after        as normal until the first data byte, then IAC DO 99 for ever, unread.
  data-flood         as normal, and from the negotiation on data bytes ('x') for ever.
"""
import socket
import sys
import threading
import time

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
COM_PORT = 44

mode = sys.argv[1]
log = open(sys.argv[2] if len(sys.argv) > 2 else "/dev/null", "a", buffering=1)
close_after = int(sys.argv[3]) if mode == "close-after" else 0
stop_after = int(sys.argv[3]) if mode == "stop-reading" else 0
NOP = 241


def flood(send, piece):
    """Sends piece for ever (until the client goes), through send."""
    block = piece * (65536 // len(piece))
    while True:
        send(block)


def flood_quietly(send, piece):
    try:
        flood(send, piece)
    except OSError:
        pass  # the client went away


def drop_input(conn):
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass  # the client went away


def sub(payload):
    out = bytearray([IAC, SB, COM_PORT])
    for b in payload:
        out += bytes([b, b]) if b == IAC else bytes([b])
    return bytes(out + bytes([IAC, SE]))


def serve(conn):
    lock = threading.Lock()

    def send(data):
        with lock:
            conn.sendall(data)

    if mode == "silent":
        drop_input(conn)
        return
    if mode == "option-flood":
        flood(conn.sendall, bytes([IAC, DO, 99]))
    if mode in ("option-flood-read", "nop-flood", "option-loop"):
        threading.Thread(target=drop_input, args=(conn,), daemon=True).start()
        piece = {"option-flood-read": bytes([IAC, DO, 99]), "nop-flood": bytes([IAC, NOP]),
                 "option-loop": bytes([IAC, DO, 3, IAC, DONT, 3])}[mode]
        flood(conn.sendall, piece)
    send(bytes([IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 0, IAC, DO, 0]))
    state, verb, payload, data_seen = "data", 0, bytearray(), 0
    negotiated = False
    while True:
        chunk = conn.recv(4096)
        if not chunk:
            return
        data = bytearray()
        for b in chunk:
            if state == "data":
                if b == IAC:
                    state = "iac"
                else:
                    data.append(b)
            elif state == "iac":
                if b == IAC:
                    data.append(IAC)
                    state = "data"
                elif b in (WILL, WONT, DO, DONT):
                    verb, state = b, "verb"
                elif b == SB:
                    payload, state = bytearray(), "sb"
                else:
                    state = "data"
            elif state == "verb":
                state = "data"
                if verb == WILL and b == COM_PORT and not negotiated:
                    if mode == "refuse-option":
                        send(bytes([IAC, DONT, COM_PORT]))
                        continue
                    negotiated = True
                    send(bytes([IAC, DO, COM_PORT]) + sub([107, 0x30]))
                    if mode == "suspend":
                        send(sub([108]))
                        log.write("suspended\n")
                    if mode == "data-flood":
                        log.write("flooding\n")
                        threading.Thread(target=flood_quietly, args=(send, b"x"),
                                         daemon=True).start()
            elif state == "sb":
                if b == IAC:
                    state = "sbiac"
                else:
                    payload.append(b)
            elif state == "sbiac":
                if b == IAC:
                    payload.append(IAC)
                    state = "sb"
                elif b == SE:
                    state = "data"
                    command(payload, send)
                else:
                    state = "data"
        if data:
            log.write("data %s\n" % data.hex()[:64])
            data_seen += len(data)
            if mode == "stop-reading" and data_seen >= stop_after:
                log.write("stopped reading\n")
                time.sleep(3600)
            if mode == "flood-after":
                log.write("flooding\n")
                flood(send, bytes([IAC, DO, 99]))
            if mode == "close-after" and data_seen >= close_after:
                conn.close()
                return
            for b in data:
                if b == ord("M"):
                    send(sub([107, 0xC0 | 0x0C]) + sub([106, 0x08]))
                elif b == ord("S"):
                    send(sub([108]))
                    log.write("suspended\n")
                    threading.Timer(0.5, resume, (send,)).start()
                else:
                    escaped = bytes([b, b]) if b == IAC else bytes([b])
                    send(escaped)


def resume(send):
    log.write("resumed\n")
    send(sub([109]))


def command(payload, send):
    if len(payload) < 2 or payload[0] != COM_PORT:
        return
    code, value = payload[1], bytes(payload[2:])
    log.write("cmd %d %s\n" % (code, " ".join(str(v) for v in value)))
    if mode == "no-answer" or code in (10, 11):
        return
    if mode == "refuse-rate" and code == 1 and value != (19200).to_bytes(4, "big"):
        value = (19200).to_bytes(4, "big")
    send(sub(bytes([code + 100]) + value))


def serve_and_close(conn):
    try:
        serve(conn)
    except OSError:
        pass  # the client went away
    conn.close()


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(4)
print(listener.getsockname()[1], flush=True)
while True:
    c, _ = listener.accept()
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    threading.Thread(target=serve_and_close, args=(c,), daemon=True).start()
