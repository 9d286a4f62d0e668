#!/usr/bin/env bash
# sioxfer --port -: the line on standard input and output. Two sioxfer joined by socat (pipes,
# and a socket pair) in every protocol; standard input closed in the middle of a transfer; the
# line handed over as a terminal (a pseudo-terminal set up with stty), whose settings are the
# same afterwards, cooked or raw, and changed during the transfer only where an option asked;
# and OVIK_COM<n>=- for a COM number.
#   stdio.sh SIOXFER NULLMODEM
# Exits 77 (skipped) when socat is missing.
. "$(dirname "$0")/lib.sh"
command -v socat >/dev/null || { echo "SKIPPED: socat is needed: apt-get install socat"; exit 77; }

mkdir -p "$WORK/in" "$WORK/out"
random_file "$WORK/in/odd.bin" 3001
random_file "$WORK/in/big.bin" 150000
random_file "$WORK/in/one.bin" 1
for i in $(seq 1500); do echo "line $i: the quick brown fox jumps over the lazy dog"; done >"$WORK/in/text.txt"

# pair NAME JOIN RECEIVER SENDER: the two commands (run by socat through sh) joined by socat's
# JOIN (pipes or the default socket pair); socat's stderr, which both inherit, in NAME.err.
# The sender starts a moment later: a receiver clears its input when it starts. An ASCII
# sender, which waits for no answer, keeps its end open a little after it is done: socat 1.7.4
# was seen to drop 4096 bytes it held for a slow reader (under the sanitizers) when the writer
# went away, which neither side's own pipe does.
pair() {
  local name=$1 join=$2
  local opts="" linger=""
  [ "$join" = pipes ] && opts=,pipes
  case $4 in *--ascii*) linger="; sleep 3" ;; esac
  expect 0 "$name" socat -t 5 "SYSTEM:exec $3$opts" "SYSTEM:sleep 0.3; $4$linger$opts"
}

# Rows: name | join | protocol options of both | receiver's own | receive into | files
# (ASCII ends on its end character: the end of standard input would be a failure)
while IFS='|' read -r name join proto recvopts into files; do
  [ -z "$name" ] && continue
  step "$name"
  rm -rf "$WORK/out" && mkdir -p "$WORK/out"
  paths=""
  for f in $files; do paths="$paths $WORK/in/$f"; done
  pair "$name" "$join" "$SIOXFER receive $proto $recvopts --port - $WORK/out/$into" \
    "$SIOXFER send $proto --port -$paths"
  for f in $files; do
    got=$WORK/out/$into
    [ -z "$into" ] && got=$WORK/out/$f
    [ -f "$got" ] || { cat "$WORK/$name.err" >&2; fail "$name: nothing received"; }
    case $proto in
      --xmodem*) padded_same "$WORK/in/$f" "$got" ;;
      *) cmp "$WORK/in/$f" "$got" || fail "$name: $f differs" ;;
    esac
  done
  # what sioxfer says is on standard error, never on the line
  says "$name" "Sent"
  says "$name" "Received"
  says "$name" "standard input/output"
done <<'ROWS'
xmodem-crc-pipes|pipes|--xmodem||x.bin|big.bin
xmodem-checksum-pipes|pipes|--xmodem|--checksum|x.bin|odd.bin
xmodem-1k-socket|socket|--xmodem-1k||x.bin|big.bin
ymodem-batch-pipes|pipes|--ymodem|||big.bin odd.bin one.bin
ymodem-batch-socket|socket|--ymodem|||odd.bin big.bin
ascii-pipes|pipes|--ascii --end-char 26||t.txt|text.txt
ascii-socket|socket|--ascii --end-char 4|--first-wait 10|t.txt|text.txt
ROWS

# cut_line NAME BYTES SIDE: a YMODEM transfer of big.bin over two fifos in which the line into
# SIDE (receiver or sender) is closed after BYTES: that side must end at once with a clear
# error, and the receiver must keep what it had as a partial file.
cut_line() {
  local name=$1 bytes=$2 side=$3
  step "$name"
  rm -rf "$WORK/out" "$WORK/to-rx" "$WORK/to-tx" && mkdir -p "$WORK/out"
  mkfifo "$WORK/to-rx" "$WORK/to-tx"
  local cut="dd bs=1 count=$bytes status=none"
  local rx tx
  if [ "$side" = receiver ]; then
    rx="$cut <'$WORK/to-rx' | '$SIOXFER' receive --port - '$WORK/out' >'$WORK/to-tx'"
    tx="'$SIOXFER' send --port - '$WORK/in/big.bin' <'$WORK/to-tx' >'$WORK/to-rx'"
  else
    rx="'$SIOXFER' receive --port - '$WORK/out' <'$WORK/to-rx' >'$WORK/to-tx'"
    tx="$cut <'$WORK/to-tx' | '$SIOXFER' send --port - '$WORK/in/big.bin' >'$WORK/to-rx'"
  fi
  run_bg "rx-$name" bash -c "$rx"
  run_bg "tx-$name" bash -c "$tx"
  wait_bg "rx-$name"; local rxrc=$BG_RC
  wait_bg "tx-$name"; local txrc=$BG_RC
  [ "$rxrc" = 1 ] && [ "$txrc" = 1 ] || fail "$name: exit statuses $rxrc (receiver) and $txrc (sender)"
  local cutside=rx
  [ "$side" = sender ] && cutside=tx
  says "$cutside-$name" "standard input or output was closed"
  says "rx-$name" "partial file kept: $WORK/out/big.bin.partial"
  [ ! -e "$WORK/out/big.bin" ] || fail "$name: a partial file took the name of a complete one"
  local size
  size=$(file_size "$WORK/out/big.bin.partial")
  [ "$size" -gt 0 ] && [ "$size" -lt 150000 ] || fail "$name: partial file of $size bytes"
  cmp -n "$size" "$WORK/in/big.bin" "$WORK/out/big.bin.partial" >/dev/null ||
    fail "$name: the partial file is not a prefix"
}
cut_line "standard input of the receiver closed mid-transfer" 40000 receiver
cut_line "standard input of the sender closed mid-transfer" 20 sender

# The line as a terminal: a pseudo-terminal of the cable, opened as standard input and output.
step "a terminal's settings are kept: raw at 57600 with RTS/CTS, and cooked with echo"
start_cable
for setup in "raw -echo 57600 crtscts" "sane 9600"; do
  rm -rf "$WORK/out" && mkdir -p "$WORK/out"
  # shellcheck disable=SC2086
  stty -F "$A" $setup
  before=$(stty -F "$A" -g)
  run_bg rx-tty "$SIOXFER" receive --port "$B" "$WORK/out"
  expect 0 tx-tty bash -c "'$SIOXFER' send --port - '$WORK/in/odd.bin' <'$A' >'$A'"
  wait_bg rx-tty; [ "$BG_RC" = 0 ] || { cat "$WORK/rx-tty.err" >&2; fail "receive from the terminal ($setup)"; }
  cmp "$WORK/in/odd.bin" "$WORK/out/odd.bin" || fail "odd.bin differs ($setup)"
  [ "$(stty -F "$A" -g)" = "$before" ] || fail "the terminal's settings changed ($setup): $(stty -F "$A")"
done

step "an option changes the terminal for the transfer only"
stty -F "$A" raw -echo 9600
before=$(stty -F "$A" -g)
# the sender waits for the receiver: the terminal is looked at meanwhile
run_bg tx-baud bash -c "'$SIOXFER' send --baud 57600 --port - '$WORK/in/big.bin' <'$A' >'$A'"
speed=
for i in $(seq 50); do
  speed=$(stty -F "$A" speed)
  [ "$speed" = 57600 ] && break
  sleep 0.1
done
run_bg rx-baud "$SIOXFER" receive --port "$B" "$WORK/out"
wait_bg tx-baud; [ "$BG_RC" = 0 ] || { cat "$WORK/tx-baud.err" >&2; fail "send with --baud"; }
wait_bg rx-baud
[ "$speed" = 57600 ] || fail "--baud 57600 was not applied to the terminal (it ran at $speed)"
[ "$(stty -F "$A" -g)" = "$before" ] || fail "the terminal was not put back after --baud: $(stty -F "$A")"

step "SIGQUIT, SIGINT, SIGTERM and SIGHUP each put the terminal back and remove the private folder"
stty -F "$A" sane 9600
before=$(stty -F "$A" -g)
for sig in QUIT INT TERM HUP; do
  rm -rf "$WORK/out" && mkdir -p "$WORK/out"
  run_bg "sig-$sig" bash -c "exec '$SIOXFER' receive --port - '$WORK/out' <'$A' >'$A'"
  for i in $(seq 50); do grep -q "Waiting" "$WORK/sig-$sig.err" && break; sleep 0.1; done
  [ "$(stty -F "$A" -g)" != "$before" ] || fail "SIG$sig: the terminal was not made raw for the transfer"
  kill -"$sig" "$BG_PID"
  wait_bg "sig-$sig"; [ "$BG_RC" = 1 ] || { cat "$WORK/sig-$sig.err" >&2; fail "SIG$sig: exit status $BG_RC"; }
  says "sig-$sig" "cancelled"
  [ "$(stty -F "$A" -g)" = "$before" ] || fail "SIG$sig: the terminal was not put back: $(stty -F "$A")"
  [ -z "$(ls -A "$WORK/out")" ] || fail "SIG$sig: left behind: $(ls -A "$WORK/out")"
done

step "OVIK_COM<n>=- maps a COM number to standard input and output"
rm -rf "$WORK/out" && mkdir -p "$WORK/out"
expect 0 mapped socat -t 5 "EXEC:$SIOXFER receive --xmodem --port - $WORK/out/m.bin,pipes" \
  "EXEC:env OVIK_COM7=- $SIOXFER send --xmodem --port COM7 $WORK/in/odd.bin,pipes"
padded_same "$WORK/in/odd.bin" "$WORK/out/m.bin"
says mapped "COM7 (standard input/output)"
step "on one's own terminal Ctrl-X five times stops a transfer at any moment"
# script gives sioxfer one terminal for its line and its messages, as a login session does;
# what is written into script is typed at that terminal.
own_terminal() {  # NAME DELAY COMMAND...: types five Ctrl-X after DELAY seconds
  local name=$1 delay=$2
  shift 2
  local rc=0 took
  # script ends once its input does: the time is measured around sioxfer itself
  { sleep "$delay"; printf '\030\030\030\030\030'; sleep 6; } |
    timeout 20 script -qfec "s=\$(date +%s%N); $(printf '%q ' "$@"); r=\$?; echo took \$(( (\$(date +%s%N) - s) / 1000000 )) ms; exit \$r" \
      /dev/null >"$WORK/$name.out" 2>&1 || rc=$?
  [ "$rc" = 1 ] || { cat "$WORK/$name.out" >&2; fail "$name: exit status $rc after Ctrl-X, expected 1"; }
  took=$(sed -n 's/.*took \([0-9]*\) ms.*/\1/p' "$WORK/$name.out")
  [ "${took:-99999}" -le $(( (delay + 3) * 1000 )) ] || fail "$name: stopped after ${took:-?} ms, Ctrl-X at ${delay} s"
  says "$name" "Ctrl-X five times: stopping"
}
rm -rf "$WORK/out" && mkdir -p "$WORK/out"
own_terminal own-wait 1 "$SIOXFER" receive --port - "$WORK/out"
says own-wait "press Ctrl-X five times to stop"
! grep -q "Ctrl-C to stop" "$WORK/own-wait.out" || fail "own terminal: it still says Ctrl-C"
own_terminal own-send 1 "$SIOXFER" send --port - "$WORK/in/big.bin"
says own-send "press Ctrl-X five times to stop"
# An ASCII send reads nothing from its line: sioxfer reads it to see the Ctrl-X.
head -c 200000 /dev/zero | tr '\0' 'a' >"$WORK/in/long.txt"
own_terminal own-ascii 2 "$SIOXFER" send --ascii --pace 1 --port - "$WORK/in/long.txt"

echo "all standard input/output transfers passed"
