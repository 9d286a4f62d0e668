#!/usr/bin/env bash
# sioxfer over a network port: ser2net serves one end of the virtual cable on the loopback
# address, sioxfer reaches it as tcp://127.0.0.1:PORT (raw) and rfc2217://127.0.0.1:PORT
# (telnet with the COM port option), and a local sioxfer (or lrzsz) sits on the cable's other
# end. Every protocol in both directions in both modes, byte for byte; line settings sent over
# RFC 2217 show in the termios of the pseudo-terminal that ser2net drives.
#   ser2net.sh SIOXFER NULLMODEM
. "$(dirname "$0")/ser2net_lib.sh"

mkdir -p "$WORK/in" "$WORK/out"
random_file "$WORK/in/data.bin" 20000
head -c 3000 /dev/zero | tr '\0' '\377' >"$WORK/in/ff.bin"  # every byte the telnet escape
for i in $(seq 300); do echo "line $i: the quick brown fox jumps over the lazy dog"; done >"$WORK/in/text.txt"

start_cable
start_ser2net "$A"

# Rows: protocol | sender's options | receiver's options | file. Each runs with the network
# port sending and with it receiving, over the raw and the telnet port.
while IFS='|' read -r proto sendopts recvopts file; do
  [ -z "$proto" ] && continue
  for mode in tcp rfc2217; do
    if [ $mode = tcp ]; then net=tcp://127.0.0.1:$RAW; else net=rfc2217://127.0.0.1:$TEL; fi
    for way in send receive; do
      name=$proto-$mode-$way
      step "$name"
      rm -rf "$WORK/out" && mkdir -p "$WORK/out"
      if [ $way = send ]; then txport=$net rxport=$B; else txport=$B rxport=$net; fi
      # shellcheck disable=SC2086
      run_bg "rx-$name" "$SIOXFER" receive $recvopts --port "$rxport" "$WORK/out/got"
      sleep 0.3
      # shellcheck disable=SC2086
      expect 0 "tx-$name" "$SIOXFER" send $sendopts --port "$txport" "$WORK/in/$file"
      wait_bg "rx-$name"
      [ "$BG_RC" = 0 ] || { cat "$WORK/rx-$name.err" >&2; fail "$name: receiver exit status $BG_RC"; }
      case $proto in
        xmodem*) padded_same "$WORK/in/$file" "$WORK/out/got" ;;
        *) cmp "$WORK/in/$file" "$WORK/out/got" || fail "$name: the file differs" ;;
      esac
    done
  done
done <<'ROWS'
xmodem-checksum|--xmodem|--xmodem --checksum|data.bin
xmodem-crc|--xmodem|--xmodem|ff.bin
xmodem-1k|--xmodem-1k|--xmodem-1k|data.bin
ymodem|--ymodem|--ymodem|ff.bin
ascii|--ascii --end-char 26|--ascii --end-char 26|text.txt
ROWS

# ZMODEM: a session of the telling sizes (about a subpacket, 8 KiB, 1 MiB), a name with spaces
# and a file all 0xFF (the telnet escape) into a directory, each way over each mode, with the
# files' times.
telling_batch "$WORK/in"
TELLING+=(ff.bin)
touch -d @1400000000 "$WORK/in/ff.bin"
for mode in tcp rfc2217; do
  if [ $mode = tcp ]; then net=tcp://127.0.0.1:$RAW; else net=rfc2217://127.0.0.1:$TEL; fi
  for way in send receive; do
    name=zmodem-$mode-$way
    step "$name"
    rm -rf "$WORK/out" && mkdir -p "$WORK/out"
    if [ $way = send ]; then txport=$net rxport=$B; else txport=$B rxport=$net; fi
    run_bg "rx-$name" "$SIOXFER" receive --zmodem --port "$rxport" "$WORK/out"
    sleep 0.3
    expect 0 "tx-$name" "$SIOXFER" send --zmodem --port "$txport" "${TELLING[@]/#/$WORK/in/}"
    wait_bg "rx-$name"
    [ "$BG_RC" = 0 ] || { cat "$WORK/rx-$name.err" >&2; fail "$name: receiver exit status $BG_RC"; }
    same_telling "$WORK/in" "$WORK/out" "$name"
  done
done

# The settings reach ser2net's device while the transfer runs (it applies them to the port it
# opens for the connection), and the transfer still arrives whole.
check_settings() {
  local name=$1 want=$2 i got=""
  for i in $(seq 100); do
    got=$(tty_settings "$A")
    [ "$got" = "$want" ] && return 0
    sleep 0.05
  done
  fail "$name: the device ser2net drives shows '$got', expected '$want'"
}

step "rfc2217: --baud 57600 sets the rate of ser2net's pseudo-terminal"
random_file "$WORK/in/big.bin" 200000
rm -rf "$WORK/out" && mkdir -p "$WORK/out"
run_bg rx-rate "$SIOXFER" receive --port "$B" "$WORK/out"
sleep 0.3
run_bg tx-rate "$SIOXFER" send --port "rfc2217://127.0.0.1:$TEL" --baud 57600 "$WORK/in/big.bin"
check_settings rate "57600 cs8 -parenb -cstopb -crtscts"
wait_bg tx-rate; [ "$BG_RC" = 0 ] || { cat "$WORK/tx-rate.err" >&2; fail "send at 57600 failed"; }
wait_bg rx-rate; [ "$BG_RC" = 0 ] || fail "receive of the 57600 send failed"
cmp "$WORK/in/big.bin" "$WORK/out/big.bin" || fail "big.bin differs"

step "rfc2217: format and flow control (7 data bits, even parity, 2 stop bits, RTS/CTS)"
for i in $(seq 8000); do echo "line $i: the quick brown fox jumps over the lazy dog"; done >"$WORK/in/long.txt"
rm -rf "$WORK/out" && mkdir -p "$WORK/out"
run_bg rx-format "$SIOXFER" receive --ascii --end-char 26 --port "$B" "$WORK/out/long.txt"
sleep 0.3
run_bg tx-format "$SIOXFER" send --ascii --end-char 26 --data 7 --parity even --stop 2 \
  --flow hardware --baud 38400 --port "rfc2217://127.0.0.1:$TEL" "$WORK/in/long.txt"
# A pseudo-terminal keeps 8 data bits without parity whatever it is told (ser2net confirmed 7E,
# which the client checks); the rate, the stop bits and RTS/CTS show.
check_settings format "38400 cs8 -parenb cstopb crtscts"
wait_bg tx-format; [ "$BG_RC" = 0 ] || { cat "$WORK/tx-format.err" >&2; fail "7E2 send failed"; }
wait_bg rx-format; [ "$BG_RC" = 0 ] || fail "7E2 receive failed"
cmp "$WORK/in/long.txt" "$WORK/out/long.txt" || fail "long.txt differs"

# lrzsz on the cable's far end, behind socat as in the interop tests (lrzsz flushes its tty at
# exit, which on a bare pseudo-terminal would throw away its last answer).
if command -v sx >/dev/null && command -v rb >/dev/null && command -v socat >/dev/null; then
  lrzsz_peer() {
    local dir=$1; shift
    { echo '#!/bin/sh'; printf 'cd %q || exit 1\n' "$dir"; printf '%q ' "$@"; echo
      printf 'echo $? > %q\n' "$WORK/peer.rc"; } >"$WORK/peer.sh"
    chmod +x "$WORK/peer.sh"
    rm -f "$WORK/peer.rc"
  }
  step "lrzsz rb receives YMODEM from sioxfer over rfc2217"
  rm -rf "$WORK/out" && mkdir -p "$WORK/out"
  lrzsz_peer "$WORK/out" rb -q
  run_bg peer-rb socat "OPEN:$B,raw,echo=0" "EXEC:$WORK/peer.sh"
  sleep 0.3
  expect 0 tx-lrzsz "$SIOXFER" send --port "rfc2217://127.0.0.1:$TEL" "$WORK/in/data.bin"
  wait_bg peer-rb
  [ "$(cat "$WORK/peer.rc" 2>/dev/null)" = 0 ] || fail "rb failed"
  cmp "$WORK/in/data.bin" "$WORK/out/data.bin" || fail "rb: data.bin differs"

  step "lrzsz sx sends XMODEM-CRC to sioxfer over tcp"
  rm -rf "$WORK/out" && mkdir -p "$WORK/out"
  run_bg rx-lrzsz "$SIOXFER" receive --xmodem --port "tcp://127.0.0.1:$RAW" "$WORK/out/got"
  sleep 0.3
  lrzsz_peer "$WORK/in" sx -q data.bin
  expect 0 peer-sx socat "OPEN:$B,raw,echo=0" "EXEC:$WORK/peer.sh"
  wait_bg rx-lrzsz; [ "$BG_RC" = 0 ] || { cat "$WORK/rx-lrzsz.err" >&2; fail "receive from sx failed"; }
  [ "$(cat "$WORK/peer.rc" 2>/dev/null)" = 0 ] || fail "sx failed"
  padded_same "$WORK/in/data.bin" "$WORK/out/got"
fi

# server_gone SIDE: a YMODEM transfer with the network port sending (SIDE send) or receiving,
# and ser2net killed once part of the file has arrived. The network side must end with exit
# status 1 within 5 s, naming the closed connection; the side on the cable is then stopped (it
# would wait out its time-outs).
random_file "$WORK/in/huge.bin" 4000000  # long enough that the transfer is surely still on
server_gone() {
  local side=$1 net=rfc2217://127.0.0.1:$TEL txport=$B rxport=$B rxpid txpid netside other
  if [ "$side" = send ]; then txport=$net; else rxport=$net; fi
  rm -rf "$WORK/out" && mkdir -p "$WORK/out"
  run_bg "rx-gone-$side" "$SIOXFER" receive --port "$rxport" "$WORK/out"
  rxpid=$BG_PID
  sleep 0.3
  run_bg "tx-gone-$side" "$SIOXFER" send --port "$txport" "$WORK/in/huge.bin"
  txpid=$BG_PID
  wait_for_receiving "$WORK/out" huge.bin 20000
  kill "$SER2NET_PID"
  local start=$SECONDS
  netside=rx-gone-$side other=$txpid
  if [ "$side" = send ]; then netside=tx-gone-$side other=$rxpid; fi
  wait_bg "$netside"
  [ "$BG_RC" = 1 ] || fail "$netside: exit status $BG_RC after the server went away"
  [ $((SECONDS - start)) -le 5 ] || fail "$netside took $((SECONDS - start)) s to notice"
  says "$netside" "The server closed the network connection"
  kill "$other" 2>/dev/null || true
  wait_bg "rx-gone-$side"
  wait_bg "tx-gone-$side"
}

step "a server that goes away in mid-transfer: the receiver ends with the port's error"
server_gone receive
[ -f "$WORK/out/huge.bin.partial" ] || fail "no partial file: $(ls -a "$WORK/out")"
size=$(file_size "$WORK/out/huge.bin.partial")
[ "$size" -gt 0 ] && [ "$size" -lt 4000000 ] || fail "partial file is $size bytes"
grep -qi partial "$WORK/rx-gone-receive.out" "$WORK/rx-gone-receive.err" ||
  fail "the partial file is not reported"

step "a server that goes away in mid-transfer: the sender ends with the port's error"
start_ser2net "$A"
server_gone send

step "sioxfer names a network port's failure, and lists a mapped one"
expect 1 refused "$SIOXFER" send --port "rfc2217://127.0.0.1:$(free_port)" "$WORK/in/data.bin"
says refused "Connection refused"
expect 1 malformed "$SIOXFER" send --port "tcp://127.0.0.1" "$WORK/in/data.bin"
says malformed "Bad network port name"
expect 0 ports env OVIK_COM6="rfc2217://127.0.0.1:$TEL" "$SIOXFER" ports
grep -F "COM6 (OVIK_COM6)" "$WORK/ports.out" | grep -qF "network port" ||
  { cat "$WORK/ports.out" >&2; fail "ports did not list the network port"; }

echo "all network transfers passed"
