#!/usr/bin/env bash
# Ctrl-C (SIGINT) in the middle of a transfer, on either side: the side interrupted ends with
# exit status 1, a partly received file stays on disk as NAME.partial and is said so, the other side
# is told (CAN) and ends with 1 too, and the port is free again afterwards.
#   interrupt.sh SIOXFER NULLMODEM
. "$(dirname "$0")/lib.sh"

mkdir -p "$WORK/in" "$WORK/out"
random_file "$WORK/in/big.bin" 100000
for i in $(seq 3000); do echo "line $i of a long text"; done >"$WORK/in/text.txt"

# Rows: name | protocol option | receive into | which side gets SIGINT | what the other side says
while IFS='|' read -r name proto into victim other; do
  [ -z "$name" ] && continue
  step "$name"
  start_cable --baud 9600 # about 960 bytes a second: the transfer is still running when hit
  rm -rf "$WORK/out" && mkdir -p "$WORK/out"
  file=big.bin
  [ "$proto" = --ascii ] && file=text.txt
  run_bg rx "$SIOXFER" receive "$proto" --baud 9600 --port "$B" "$WORK/out/$into"
  rxpid=$BG_PID
  sleep 0.3
  run_bg tx "$SIOXFER" send "$proto" --baud 9600 --port "$A" "$WORK/in/$file"
  txpid=$BG_PID
  name=${into:-$file}
  got=$WORK/out/$name.partial
  wait_for_receiving "$WORK/out" "$name" 3000
  if [ "$victim" = receiver ]; then kill -INT "$rxpid"; else kill -INT "$txpid"; fi
  wait_bg rx; rxrc=$BG_RC
  # An ASCII sender that is not held back by XOFF never reads the line: it is not told.
  [ "$other" = - ] && kill -TERM "$txpid"
  wait_bg tx; txrc=$BG_RC
  [ "$rxrc" = 1 ] || { cat "$WORK/rx.err" >&2; fail "$name: receiver exit status $rxrc"; }
  [ "$txrc" = 1 ] || { cat "$WORK/tx.err" >&2; fail "$name: sender exit status $txrc"; }
  says rx "partial file kept: $got"
  [ ! -e "$WORK/out/$name" ] || fail "$name: a partial file took the name of a complete one"
  [ -z "$(ls -d "$WORK"/out/.sioxfer-receiving-* 2>/dev/null)" ] || fail "$name: the private folder was left"
  size=$(file_size "$got")
  full=$(file_size "$WORK/in/$file")
  [ "$size" -gt 0 ] && [ "$size" -lt "$full" ] || fail "$name: partial file of $size bytes"
  cmp -n "$size" "$WORK/in/$file" "$got" >/dev/null || fail "$name: the partial file is not a prefix"
  says "$( [ "$victim" = receiver ] && echo rx || echo tx)" "cancelled"
  [ "$other" = - ] || says "$( [ "$victim" = receiver ] && echo tx || echo rx)" "$other"
  # both ports were closed: each can be opened again at once
  for end in A B; do
    run_bg again "$SIOXFER" receive --xmodem --port "${!end}" "$WORK/out/again.bin"
    sleep 0.5
    kill -INT "$BG_PID" 2>/dev/null || true
    wait_bg again; [ "$BG_RC" = 1 ] || { cat "$WORK/again.err" "$WORK/again.out" >&2; fail "$name: port $end could not be opened again"; }
    says again "nothing was received; no file was kept"
    [ ! -e "$WORK/out/again.bin" ] || fail "$name: an empty file was left"
  done
done <<'ROWS'
xmodem-receiver|--xmodem|x.bin|receiver|Cancelled by other end
ymodem-receiver|--ymodem||receiver|Cancelled by other end
ymodem-sender|--ymodem||sender|failed
xmodem-1k-sender|--xmodem-1k|x.bin|sender|failed
ascii-sender|--ascii|t.txt|sender|the sender cancelled the transfer
ascii-receiver|--ascii|t.txt|receiver|-
ROWS
echo "all interrupts passed"
