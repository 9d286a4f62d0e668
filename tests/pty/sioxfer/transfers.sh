#!/usr/bin/env bash
# sioxfer send and sioxfer receive as two processes over the virtual cable, in each protocol:
# the received files are identical (XMODEM: padded with 0x1A to its block size).
#   transfers.sh SIOXFER NULLMODEM
. "$(dirname "$0")/lib.sh"

mkdir -p "$WORK/in" "$WORK/out"
random_file "$WORK/in/small.bin" 1
random_file "$WORK/in/odd.bin" 3001
random_file "$WORK/in/big.bin" 200000
: >"$WORK/in/empty.bin"

# Rows: name | sender's options | receiver's options | receive into | files
while IFS='|' read -r name sendopts recvopts into files; do
  [ -z "$name" ] && continue
  step "$name"
  start_cable
  rm -rf "$WORK/out" && mkdir -p "$WORK/out"
  # shellcheck disable=SC2086
  run_bg "rx-$name" "$SIOXFER" receive $recvopts --port "$B" "$WORK/out/$into"
  paths=()
  for f in $files; do paths+=("$WORK/in/$f"); done
  # shellcheck disable=SC2086
  expect 0 "tx-$name" "$SIOXFER" send $sendopts --port "$A" "${paths[@]}"
  wait_bg "rx-$name"; rc=$BG_RC
  [ "$rc" = 0 ] || { cat "$WORK/rx-$name.err" >&2; fail "$name: receiver exit status $rc"; }
  for f in $files; do
    if [ -n "$into" ]; then got=$WORK/out/$into; else got=$WORK/out/$f; fi
    case $name in
      xmodem*) padded_same "$WORK/in/$f" "$got" ;;
      *) cmp "$WORK/in/$f" "$got" || fail "$name: $f differs" ;;
    esac
  done
  says "tx-$name" "Sent"
  says "rx-$name" "Received"
done <<'ROWS'
xmodem-crc|--xmodem|--xmodem|x.bin|odd.bin
xmodem-checksum|--xmodem|--xmodem --checksum|x.bin|big.bin
xmodem-1k|--xmodem-1k|--xmodem-1k --timeout 10|x.bin|big.bin
xmodem-1byte|--xmodem|--xmodem|x.bin|small.bin
ymodem-batch|--ymodem --baud 115200|--ymodem --baud 115200||big.bin odd.bin empty.bin small.bin
ymodem-default|||x.bin|odd.bin
ymodem-checksum|--ymodem|--ymodem --checksum||odd.bin
ROWS

# A pseudo-terminal's rate is only a setting: without --baud the driver is told none, so the
# sender takes the answers of an unpaced cable as they come; a rate that --baud gives is told,
# and answers faster than it are set aside first.
while IFS='|' read -r name baudopt early; do
  step "$name"
  start_cable
  rm -rf "$WORK/out" && mkdir -p "$WORK/out"
  # shellcheck disable=SC2086
  run_bg "rx-$name" "$SIOXFER" receive --xmodem $baudopt --port "$B" "$WORK/out/x.bin"
  # shellcheck disable=SC2086
  expect 0 "tx-$name" "$SIOXFER" send --xmodem -v $baudopt --port "$A" "$WORK/in/odd.bin"
  wait_bg "rx-$name"; [ "$BG_RC" = 0 ] || fail "$name: receiver exit status $BG_RC"
  padded_same "$WORK/in/odd.bin" "$WORK/out/x.bin"
  if [ "$early" = yes ]; then
    says "tx-$name" "the line is fast"
  elif grep -q "early" "$WORK/tx-$name.err"; then
    fail "$name: an answer was set aside: $(grep early "$WORK/tx-$name.err")"
  fi
done <<'ROWS'
pty-without-baud||no
pty-with-slow-baud|--baud 1200|yes
ROWS

step "YMODEM with a given name: the first file takes it, the next its own"
start_cable
rm -rf "$WORK/out" && mkdir -p "$WORK/out"
run_bg rx-named "$SIOXFER" receive --port "$B" "$WORK/out/first.bin"
expect 0 tx-named "$SIOXFER" send --port "$A" "$WORK/in/odd.bin" "$WORK/in/small.bin"
wait_bg rx-named; [ "$BG_RC" = 0 ] || fail "named receive failed"
cmp "$WORK/in/odd.bin" "$WORK/out/first.bin" || fail "first.bin differs"
cmp "$WORK/in/small.bin" "$WORK/out/small.bin" || fail "small.bin differs"

step "YMODEM into the current directory by default, from a relative path"
start_cable
rm -rf "$WORK/out" && mkdir -p "$WORK/out"
(cd "$WORK/out" && run_bg rx-cwd "$SIOXFER" receive -q --port "$B" && wait_bg rx-cwd && [ "$BG_RC" = 0 ]) &
rxsub=$!
sleep 0.3
(cd "$WORK/in" && expect 0 tx-rel "$SIOXFER" send -q --port "$A" odd.bin)
wait "$rxsub" || fail "receive into the current directory failed"
cmp "$WORK/in/odd.bin" "$WORK/out/odd.bin" || fail "odd.bin differs"
[ ! -s "$WORK/tx-rel.out" ] || fail "-q printed: $(cat "$WORK/tx-rel.out")"

# ASCII: text ends on the end character and on a quiet line (XON/XOFF has its own step below).
for i in $(seq 2000); do echo "line $i: the quick brown fox jumps over the lazy dog"; done >"$WORK/in/text.txt"
while IFS='|' read -r name sendopts recvopts; do
  [ -z "$name" ] && continue
  step "$name"
  start_cable
  rm -f "$WORK/out/text.txt"
  # shellcheck disable=SC2086
  run_bg "rx-$name" "$SIOXFER" receive --ascii $recvopts --port "$B" "$WORK/out/text.txt"
  sleep 0.3
  # shellcheck disable=SC2086
  expect 0 "tx-$name" "$SIOXFER" send --ascii $sendopts --port "$A" "$WORK/in/text.txt"
  wait_bg "rx-$name"; rc=$BG_RC
  [ "$rc" = 0 ] || { cat "$WORK/rx-$name.err" >&2; fail "$name: receiver exit status $rc"; }
  cmp "$WORK/in/text.txt" "$WORK/out/text.txt" || fail "$name: text differs"
  says "rx-$name" "Received"
done <<'ROWS'
ascii-end-char|--end-char 26|--end-char 0x1a
ascii-quiet|--pace 0|--quiet-wait 1 --first-wait 10
ascii-7e2|--end-char 26 --data 7 --parity even --stop 2 --flow software|--end-char 26 --data 7 --parity even --stop 2 --flow software
ROWS

step "an ASCII send's time runs until the last byte has left the line"
# Unpaced (--pace 0), the text is written at once into the system's buffers, from which the
# paced cable takes it at the line's rate: the time reported is at least the line's time.
start_cable --baud 230400
head -c 40000 "$WORK/in/text.txt" >"$WORK/in/part.txt"
rm -f "$WORK/out/part.txt"
run_bg rx-time "$SIOXFER" receive --ascii --quiet-wait 1 --port "$B" "$WORK/out/part.txt"
sleep 0.3
expect 0 tx-time "$SIOXFER" send --ascii --pace 0 --baud 230400 --port "$A" "$WORK/in/part.txt"
wait_bg rx-time
took=$(sed -n 's/^Sent .* (40000 bytes) in \([0-9.]*\) s.*/\1/p' "$WORK/tx-time.out")
# 40000 bytes of 10 bits at 230400 bit/s: 1.74 s
awk -v t="${took:-0}" 'BEGIN { exit !(t >= 1.7) }' ||
  fail "an ASCII send of 1.74 s on the line reported ${took:-nothing} s: $(cat "$WORK/tx-time.out")"

step "ASCII under XON/XOFF: a receiver that falls behind holds the sender back, nothing is lost"
# The receiver is stopped for a while mid-text, so that its queue fills; it then sends XOFF and,
# once it has caught up, XON. It sends nothing else, so the cable's count of bytes from the
# receiver's end shows that it did. The cable is paced (about 5 s for the text), so that the
# text is still arriving when the receiver is stopped.
run_bg xcable "$NULLMODEM" "$WORK/x-a" "$WORK/x-b" --baud 230400
xcablepid=$BG_PID
for i in $(seq 100); do grep -q '^ready' "$WORK/xcable.out" && break; sleep 0.1; done
rm -f "$WORK/out/text.txt"
run_bg rx-xon "$SIOXFER" receive --ascii --xon-xoff --end-char 4 --port "$WORK/x-b" "$WORK/out/text.txt"
rxpid=$BG_PID
sleep 0.3
run_bg tx-xon "$SIOXFER" send --ascii --xon-xoff --end-char 4 --port "$WORK/x-a" "$WORK/in/text.txt"
wait_for_receiving "$WORK/out" text.txt 1
kill -STOP "$rxpid"
sleep 1.5
kill -CONT "$rxpid"
wait_bg tx-xon; [ "$BG_RC" = 0 ] || { cat "$WORK/tx-xon.err" >&2; fail "XON/XOFF sender exit status $BG_RC"; }
wait_bg rx-xon; [ "$BG_RC" = 0 ] || { cat "$WORK/rx-xon.err" >&2; fail "XON/XOFF receiver exit status $BG_RC"; }
cmp "$WORK/in/text.txt" "$WORK/out/text.txt" || fail "XON/XOFF: text differs"
kill -INT "$xcablepid"
wait_bg xcable
flow=$(sed -n 's/^B->A: \([0-9]*\) bytes read.*/\1/p' "$WORK/xcable.out")
[ "${flow:-0}" -ge 2 ] || fail "XON/XOFF: the receiver sent ${flow:-no} flow characters (XOFF, XON expected)"

step "ASCII echo prints the text"
start_cable
printf 'hello\nworld\n' >"$WORK/in/short.txt"
run_bg rx-echo "$SIOXFER" receive --ascii --echo --end-char 26 --port "$B" "$WORK/out/short.txt"
sleep 0.3
expect 0 tx-echo "$SIOXFER" send --ascii --echo --end-char 26 --port "$A" "$WORK/in/short.txt"
wait_bg rx-echo; [ "$BG_RC" = 0 ] || fail "echo receive failed"
grep -qx hello "$WORK/tx-echo.out" && grep -qx world "$WORK/rx-echo.out" || fail "no echo lines"

step "on a 40-column terminal the progress line fits; ASCII shows no NAK count"
start_cable
long=a-rather-long-file-name-that-would-not-fit-forty-columns.txt
rm -f "$WORK/out/$long"
run_bg rx-term script -qfec "stty cols 40; $(printf '%q ' "$SIOXFER" receive --ascii --quiet-wait 1 --port "$B" "$WORK/out/$long")" /dev/null
sleep 0.5
expect 0 tx-term "$SIOXFER" send --ascii --port "$A" "$WORK/in/text.txt"
wait_bg rx-term; [ "$BG_RC" = 0 ] || fail "receive on a terminal failed"
grep -q "bytes" "$WORK/rx-term.out" || fail "no progress line was drawn"
# the redrawn lines: between carriage returns, without the erase-line sequence
tr '\r' '\n' <"$WORK/rx-term.out" | sed 's/\x1b\[K//g' | grep ' bytes, ' >"$WORK/progress-lines"
awk 'length($0) > 39 { print; bad = 1 } END { exit bad }' "$WORK/progress-lines" || fail "a progress line is wider than 39 columns"
! grep -q NAK "$WORK/progress-lines" || fail "the ASCII progress line counts NAKs"

step "a batch's progress: file of files and the batch's bytes; a stalled line shows its quiet time"
start_cable --baud 115200
cablepid=${PIDS[-1]}  # the cable's time limit, whose child is the cable
rm -rf "$WORK/out" "$WORK/b3" && mkdir -p "$WORK/out" "$WORK/b3"
for f in one two three; do random_file "$WORK/b3/$f.bin" 40000; done
run_bg rx-batch script -qfec "stty cols 200; $(printf '%q ' "$SIOXFER" receive --baud 115200 --port "$B" "$WORK/out")" /dev/null
sleep 0.5
run_bg tx-batch script -qfec "stty cols 200; $(printf '%q ' "$SIOXFER" send --baud 115200 --port "$A" "$WORK/b3/one.bin" "$WORK/b3/two.bin" "$WORK/b3/three.bin")" /dev/null
wait_for_receiving "$WORK/out" two.bin 15000
# The cable stops for 3 s: the line is quiet
pkill -STOP -P "$cablepid"
sleep 3
pkill -CONT -P "$cablepid"
wait_bg tx-batch; [ "$BG_RC" = 0 ] || { cat "$WORK/tx-batch.out" >&2; fail "batch send failed"; }
wait_bg rx-batch; [ "$BG_RC" = 0 ] || { cat "$WORK/rx-batch.out" >&2; fail "batch receive failed"; }
for f in one two three; do cmp "$WORK/b3/$f.bin" "$WORK/out/$f.bin" || fail "$f.bin differs"; done
tr '\r' '\n' <"$WORK/tx-batch.out" | sed 's/\x1b\[K//g' >"$WORK/tx-batch.lines"
tr '\r' '\n' <"$WORK/rx-batch.out" | sed 's/\x1b\[K//g' >"$WORK/rx-batch.lines"
grep -q '^two.bin: .*; file 2 of 3, [0-9]*/120000 bytes [0-9]*%.* of the batch' "$WORK/tx-batch.lines" ||
  { cat "$WORK/tx-batch.lines" >&2; fail "the sender shows no place in the batch"; }
grep -q '^Sent the batch of 3 files (120000 bytes) in ' "$WORK/tx-batch.lines" || fail "no batch summary (sender)"
grep -q '^three.bin: .*; file 3, [0-9]* bytes of the batch' "$WORK/rx-batch.lines" ||
  { cat "$WORK/rx-batch.lines" >&2; fail "the receiver shows no place in the batch"; }
grep -q '^Received the batch of 3 files (120000 bytes) in ' "$WORK/rx-batch.lines" || fail "no batch summary (receiver)"
grep -q '^two.bin: .*, line quiet 0:0[2-9]' "$WORK/rx-batch.lines" ||
  { cat "$WORK/rx-batch.lines" >&2; fail "a stalled line is not shown as quiet"; }
! grep 'line quiet' "$WORK/rx-batch.lines" | grep -q ' left' || fail "a quiet line still shows a time left"
grep -q ' repeats*;' "$WORK/tx-batch.lines" && ! grep -q NAK "$WORK/tx-batch.lines" ||
  fail "the sender's progress does not count repeats"

step "a paced cable and verbose output"
start_cable --baud 115200
rm -rf "$WORK/out" && mkdir -p "$WORK/out"
run_bg rx-v "$SIOXFER" receive -vv --baud 115200 --port "$B" "$WORK/out"
expect 0 tx-v "$SIOXFER" send -v --baud 115200 --port "$A" "$WORK/in/odd.bin"
wait_bg rx-v; [ "$BG_RC" = 0 ] || fail "verbose receive failed"
says tx-v "xyStartTx:FileName='odd.bin'"
says rx-v "Packet: Expected="
# --port gave a path: the traces name it, not the COM number it was mapped to
says rx-v "$B: Packet: Expected="
! grep -q "COM[0-9]" "$WORK/rx-v.err" "$WORK/tx-v.err" || fail "a trace names a COM number for a device path"
cmp "$WORK/in/odd.bin" "$WORK/out/odd.bin" || fail "odd.bin differs"
step "sioxfer cable, with bit errors: the transfer repeats damaged blocks and arrives intact"
run_bg cable "$SIOXFER" cable "$WORK/sx-a" "$WORK/sx-b" --baud 115200 --bit-errors 0.00005 --seed 7
for i in $(seq 100); do grep -q '^ready' "$WORK/cable.out" && break; sleep 0.1; done
says cable "ready"
cablepid=$BG_PID
rm -rf "$WORK/out" && mkdir -p "$WORK/out"
run_bg rx-noisy "$SIOXFER" receive --baud 115200 --port "$WORK/sx-b" "$WORK/out"
run_bg tx-noisy "$SIOXFER" send --baud 115200 --port "$WORK/sx-a" "$WORK/in/big.bin"
wait_bg tx-noisy
if [ "$BG_RC" != 0 ]; then
  # Whether the cable was still there, and what it and the receiver said, place a lost port.
  kill -0 "$cablepid" 2>/dev/null && echo "the cable is still running" >&2 || echo "the cable has ended" >&2
  for f in tx-noisy.out tx-noisy.err rx-noisy.err cable.out cable.err; do echo "$f:" >&2; cat "$WORK/$f" >&2; done
  fail "noisy send failed with $BG_RC"
fi
wait_bg rx-noisy; [ "$BG_RC" = 0 ] || { cat "$WORK/rx-noisy.err" >&2; fail "noisy receive failed"; }
cmp "$WORK/in/big.bin" "$WORK/out/big.bin" || fail "big.bin differs after the noisy cable"
grep -q "Sent .*, [1-9][0-9]* repeats*$" "$WORK/tx-noisy.out" || fail "no repeats counted: $(cat "$WORK/tx-noisy.out")"
kill -INT "$cablepid"
wait_bg cable; [ "$BG_RC" = 0 ] || fail "sioxfer cable ended with $BG_RC"
[ ! -e "$WORK/sx-a" ] || fail "the cable left its link behind"

step "--trace: a noisy transfer's trace shows the NAKed block and its repeat"
run_bg tcable "$SIOXFER" cable "$WORK/tr-a" "$WORK/tr-b" --baud 115200 --bit-errors 0.002 --seed 5
for i in $(seq 100); do grep -q '^ready' "$WORK/tcable.out" && break; sleep 0.1; done
tcablepid=$BG_PID
random_file "$WORK/in/traced.bin" 3000
run_bg rx-trace "$SIOXFER" receive --xmodem --port "$WORK/tr-b" --trace - "$WORK/out/traced.bin"
sleep 0.3
expect 0 tx-trace "$SIOXFER" send --xmodem --port "$WORK/tr-a" --trace "$WORK/send.trace" "$WORK/in/traced.bin"
wait_bg rx-trace; [ "$BG_RC" = 0 ] || { cat "$WORK/rx-trace.err" >&2; fail "traced receive failed"; }
padded_same "$WORK/in/traced.bin" "$WORK/out/traced.bin"
kill -INT "$tcablepid"
wait_bg tcable
# Every line: time in ms, direction, hex bytes, their text and the reading.
grep -qE '^ +[0-9]+\.[0-9]{3} in +43 +C +C: start, CRC$' "$WORK/send.trace" ||
  { head "$WORK/send.trace" >&2; fail "the trace does not begin with the receiver's C"; }
grep -qE '^ +[0-9.]+ out +01 01 fe +\.\.\. +SOH block 1 \(128 bytes\)$' "$WORK/send.trace" ||
  fail "no block 1 in the trace"
grep -qE ' out +([0-9a-f]{2} ){15}[0-9a-f]{2}  .{16}  data 1-16 of block 1$' "$WORK/send.trace" ||
  fail "no data line in the trace"
# The first block that was NAKed, and its repeat after the NAK.
naked=$(sed -n 's/.* in .*NAK block \([0-9]*\): send it again$/\1/p' "$WORK/send.trace" | head -n 1)
[ -n "$naked" ] || fail "the noisy transfer's trace shows no NAK"
awk -v n="$naked" '$0 ~ "NAK block " n ": send it again$" { nak = 1 }
  nak && $0 ~ "SOH block " n " \\(128 bytes\\), again$" { found = 1 } END { exit !found }' \
  "$WORK/send.trace" || fail "block $naked was NAKed but its repeat is not in the trace"
# The receiver's trace went to standard error, with the NAK it sent.
grep -qE " out +15 .*NAK block $naked: send it again" "$WORK/rx-trace.err" ||
  fail "the receiver's trace on standard error shows no NAK of block $naked"

step "sioxfer ports names a mapped device with its COM number"
start_cable
expect 0 ports env OVIK_COM5="$A" "$SIOXFER" ports
grep -qF "COM5 (OVIK_COM5=$A)" "$WORK/ports.out" || { cat "$WORK/ports.out" >&2; fail "ports did not list COM5"; }
expect 0 ports-stdio env OVIK_COM6=- "$SIOXFER" ports
grep -E '^- +COM6' "$WORK/ports-stdio.out" | grep -q "standard input and output" &&
  ! grep -q "does not exist" "$WORK/ports-stdio.out" ||
  { cat "$WORK/ports-stdio.out" >&2; fail "ports did not list COM6 as standard input and output"; }
echo "all transfers passed"
