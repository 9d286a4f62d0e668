# Shared by the network port tests: ser2net serving one end of a virtual cable on the loopback
# address, with a configuration of its own (a raw TCP port and an RFC 2217 telnet port).
#
#   . ser2net_lib.sh SIOXFER NULLMODEM      (after which start_cable and start_ser2net work)
# Exits 77 (skipped) when ser2net is missing and cannot be installed.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$HERE/../sioxfer/lib.sh"

if ! command -v ser2net >/dev/null; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    . "$HERE/../../../scripts/deps.sh"
    ensure_packages ser2net >/dev/null 2>&1 || true
  fi
  command -v ser2net >/dev/null || { echo "SKIPPED: ser2net is needed: apt-get install ser2net"; exit 77; }
fi

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_ser2net DEVICE: ser2net on DEVICE; its ports are $RAW (raw TCP) and $TEL (RFC 2217),
# its pid $SER2NET_PID.
start_ser2net() {
  local device=$1 i
  RAW=$(free_port)
  TEL=$(free_port)
  cat >"$WORK/ser2net.yaml" <<YAML
connection: &raw
    accepter: tcp,127.0.0.1,$RAW
    options:
      chardelay: false
    connector: serialdev,$device,115200n81,local
connection: &telnet
    accepter: telnet(rfc2217),tcp,127.0.0.1,$TEL
    options:
      chardelay: false
    connector: serialdev,$device,115200n81,local
YAML
  timeout --foreground -k 5 280 ser2net -n -d -u -P "$WORK/ser2net.pid" -c "$WORK/ser2net.yaml" >"$WORK/ser2net.log" 2>&1 &
  SER2NET_PID=$!
  PIDS+=($SER2NET_PID)
  for i in $(seq 100); do
    if python3 - "$RAW" "$TEL" <<'PY' 2>/dev/null; then return 0; fi
import socket, sys
for p in sys.argv[1:]:
    socket.create_connection(("127.0.0.1", int(p)), 0.2).close()
PY
    sleep 0.05
  done
  cat "$WORK/ser2net.log" >&2
  fail "ser2net did not start"
}

# tty_settings DEVICE: "RATE CFLAG-WORDS" of a terminal device, from its termios.
tty_settings() {
  python3 - "$1" <<'PY'
import os, sys, termios
fd = os.open(os.path.realpath(sys.argv[1]), os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
a = termios.tcgetattr(fd)
rates = {getattr(termios, n): n[1:] for n in dir(termios) if n.startswith("B") and n[1:].isdigit()}
c = a[2]
size = {termios.CS5: "cs5", termios.CS6: "cs6", termios.CS7: "cs7", termios.CS8: "cs8"}[c & termios.CSIZE]
words = [rates.get(a[5], "?"), size]
words.append(("parodd" if c & termios.PARODD else "parenb") if c & termios.PARENB else "-parenb")
words.append("cstopb" if c & termios.CSTOPB else "-cstopb")
words.append("crtscts" if c & termios.CRTSCTS else "-crtscts")
print(" ".join(words))
PY
}
