#!/usr/bin/env bash
# A peer that vanishes: the virtual cable is killed in the middle of a transfer, once with the
# sender on the cable's first link and once on its second. Both ends must give up with exit
# status 1 (a time-out or a port error, never success), and then a new cable on the same links
# must carry the next transfer, opened afresh, byte-identical. Then the cable killed under
# YMODEM, XMODEM and ASCII transfers and under an ASCII receiver still waiting for its first
# character: the receiver must end within 10 s with the port's error (SIO_WIN32_ERROR, -103),
# never with success or by waiting out a time-out, and a sender with exit status 1. Then a peer
# that falls silent with the cable up (the sender stopped): the receiver gives up within about
# a minute; and a receiver's Ctrl-C: the sender stops within 2 s.
#
#   vanish.sh SIOXFER NULLMODEM [WORK_DIR]
set -uo pipefail
SIOXFER=${1:?usage: vanish.sh SIOXFER NULLMODEM [WORK_DIR]}
CABLE=${2:?usage: vanish.sh SIOXFER NULLMODEM [WORK_DIR]}
WORK=${3:-$(mktemp -d /tmp/toolkit-vanish-XXXXXX)}
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
failed=0

start_cable() {
  rm -f "$WORK/a" "$WORK/b" "$WORK/cable.log"
  "$CABLE" "$WORK/a" "$WORK/b" "$@" >"$WORK/cable.log" 2>&1 &
  CABLE_PID=$!
  for _ in $(seq 1 250); do grep -q ready "$WORK/cable.log" 2>/dev/null && return 0; sleep 0.02; done
  echo "the cable did not start"
  return 1
}

# transfer SENDER_LINK RECEIVER_LINK NAME: runs one YMODEM transfer, leaves the statuses in
# TX and RX; with KILL_AFTER set, the cable is killed that many seconds after the start.
transfer() {
  local from=$1 to=$2 name=$3
  rm -rf "$WORK/rx" && mkdir -p "$WORK/rx"
  timeout --foreground -k 5 120 "$SIOXFER" receive --port "$WORK/$to" "$WORK/rx" >"$WORK/$name.rx.log" 2>&1 &
  local receiver=$!
  for _ in $(seq 1 250); do grep -q Waiting "$WORK/$name.rx.log" 2>/dev/null && break; sleep 0.02; done
  timeout --foreground -k 5 120 "$SIOXFER" send --port "$WORK/$from" "$WORK/$name" >"$WORK/$name.tx.log" 2>&1 &
  local sender=$!
  if [ -n "${KILL_AFTER:-}" ]; then
    sleep "$KILL_AFTER"
    kill -9 "$CABLE_PID"
    wait "$CABLE_PID" 2>/dev/null
  fi
  local t0=$SECONDS
  wait "$sender"; TX=$?
  wait "$receiver"; RX=$?
  ELAPSED=$(( SECONDS - t0 ))
}

head -c 65536 /dev/urandom >"$WORK/big.bin"   # about 34 s at 19200 bit/s
head -c 3000 /dev/urandom >"$WORK/small.bin"
for sides in "a b" "b a"; do
  set -- $sides
  echo "=== sender on link $1, receiver on link $2: the cable dies after 3 s"
  start_cable --baud 19200 || exit 1
  KILL_AFTER=3 transfer "$1" "$2" big.bin
  echo "sender exit $TX: $(grep -m1 'failed' "$WORK/big.bin.tx.log")"
  echo "receiver exit $RX: $(grep -m1 'failed' "$WORK/big.bin.rx.log")"
  echo "both ended ${ELAPSED}s after the cable died"
  if [ "$TX" -ne 1 ] || [ "$RX" -ne 1 ]; then
    echo "FAILED: both ends must give up with exit status 1"
    failed=1
  fi
  echo "=== a new cable on the same links: the next transfer"
  start_cable || exit 1
  KILL_AFTER= transfer "$1" "$2" small.bin
  kill "$CABLE_PID" 2>/dev/null
  wait "$CABLE_PID" 2>/dev/null
  if [ "$TX" -eq 0 ] && [ "$RX" -eq 0 ] && cmp -s "$WORK/small.bin" "$WORK/rx/small.bin"; then
    echo "identical"
  else
    echo "FAILED: sender exit $TX, receiver exit $RX, file $(cmp "$WORK/small.bin" "$WORK/rx/small.bin" 2>&1)"
    cat "$WORK/small.bin.tx.log" "$WORK/small.bin.rx.log"
    failed=1
  fi
done

# ---- the port's error, in time ----------------------------------------------------------------
LIMIT_MS=10000  # from the cable's death to the receiver's end
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
for i in $(seq 2800); do echo "line $i: the quick brown fox jumps over the lazy dog"; done >"$WORK/text.txt"

# killed NAME FILE SEND_OPTIONS RECEIVE_OPTIONS INTO AFTER: over a new cable at 19200 bit/s, a
# receiver on b and a sender of FILE on a (none when FILE is -); the cable is killed AFTER
# seconds in. The receiver must end within LIMIT_MS with exit status 1 and -103, the sender
# with exit status 1.
killed() {
  local name=$1 file=$2 sendopts=$3 recvopts=$4 into=$5 after=$6 sender= tx=- rx t0 ms
  echo "=== $name: the cable dies after ${after} s"
  start_cable --baud 19200 || exit 1
  rm -rf "$WORK/rx" && mkdir -p "$WORK/rx"
  # shellcheck disable=SC2086
  timeout --foreground -k 5 120 "$SIOXFER" receive $recvopts --port "$WORK/b" "$WORK/rx/$into" >"$WORK/$name.rx.log" 2>&1 &
  local receiver=$!
  for _ in $(seq 1 250); do grep -q Waiting "$WORK/$name.rx.log" 2>/dev/null && break; sleep 0.02; done
  if [ "$file" != - ]; then
    # shellcheck disable=SC2086
    timeout --foreground -k 5 120 "$SIOXFER" send $sendopts --port "$WORK/a" "$WORK/$file" >"$WORK/$name.tx.log" 2>&1 &
    sender=$!
  fi
  sleep "$after"
  kill -9 "$CABLE_PID"
  wait "$CABLE_PID" 2>/dev/null
  t0=$(now_ms)
  while kill -0 "$receiver" 2>/dev/null && [ $(( $(now_ms) - t0 )) -lt 30000 ]; do sleep 0.05; done
  ms=$(( $(now_ms) - t0 ))
  wait "$receiver"; rx=$?
  if [ -n "$sender" ]; then wait "$sender"; tx=$?; fi
  echo "receiver exit $rx after $ms ms: $(grep -m1 'failed' "$WORK/$name.rx.log")"
  [ -z "$sender" ] || echo "sender exit $tx: $(grep -m1 'failed' "$WORK/$name.tx.log")"
  if [ "$rx" -ne 1 ] || ! grep -q -- "-103" "$WORK/$name.rx.log" || [ "$ms" -gt "$LIMIT_MS" ]; then
    echo "FAILED: the receiver must end within $LIMIT_MS ms with exit status 1 and the port's error"
    cat "$WORK/$name.rx.log"
    failed=1
  fi
  if [ -n "$sender" ] && [ "$tx" -ne 1 ]; then
    echo "FAILED: the sender must give up with exit status 1"
    failed=1
  fi
}

killed ymodem big.bin "" "" "" 3
killed xmodem big.bin --xmodem --xmodem x.bin 3
# The receiver's quiet wait is longer than the limit: only the port's error ends it in time.
killed ascii text.txt --ascii "--ascii --quiet-wait 30" text.txt 3
# What was captured (under whatever name the receiver keeps it) is the text's beginning.
kept=$WORK/rx/$(ls -S "$WORK/rx" | head -n 1)
[ -f "$kept" ] && [ -s "$kept" ] && cmp -n "$(stat -c %s "$kept")" "$WORK/text.txt" "$kept" ||
  { echo "FAILED: the partial capture is not the text's beginning"; failed=1; }
killed ascii-idle - "" "--ascii --first-wait 60" idle.txt 1


# ---- a silent peer and a cancel ------------------------------------------------------------
# start_pair NAME: a cable at 19200 bit/s, a receiver on b and a sender of big.bin on a (the
# sender not under timeout, so that a stop reaches sioxfer itself); their pids in receiver and
# sender, their logs NAME.rx.log and NAME.tx.log.
start_pair() {
  start_cable --baud 19200 || exit 1
  rm -rf "$WORK/rx" && mkdir -p "$WORK/rx"
  timeout --foreground -k 5 120 "$SIOXFER" receive --port "$WORK/b" "$WORK/rx" >"$WORK/$1.rx.log" 2>&1 &
  receiver=$!
  for _ in $(seq 1 250); do grep -q Waiting "$WORK/$1.rx.log" 2>/dev/null && break; sleep 0.02; done
  "$SIOXFER" send --port "$WORK/a" "$WORK/big.bin" >"$WORK/$1.tx.log" 2>&1 &
  sender=$!
}

# A sender that falls silent in the middle of the file (stopped, its port still open).
echo "=== the sender falls silent after 3 s, the cable stays up"
start_pair silent
sleep 3
kill -STOP "$sender"
t0=$SECONDS
wait "$receiver"; RX=$?
ELAPSED=$(( SECONDS - t0 ))
kill -KILL "$sender" 2>/dev/null; wait "$sender" 2>/dev/null
kill "$CABLE_PID" 2>/dev/null; wait "$CABLE_PID" 2>/dev/null
echo "receiver exit $RX ${ELAPSED}s after the sender fell silent: $(grep -m1 'failed' "$WORK/silent.rx.log")"
if [ "$RX" -ne 1 ] || [ "$ELAPSED" -gt 70 ]; then
  echo "FAILED: the receiver must give up (exit status 1) within about a minute"
  failed=1
fi

# The receiver's Ctrl-C: its ACK and CANs reach the sender, which must stop within 2 s.
echo "=== Ctrl-C at the receiver after 3 s"
start_pair cancel
sleep 3
kill -INT "$receiver"
t0=$(date +%s%N)
wait "$sender"; TX=$?
ms=$(( ($(date +%s%N) - t0) / 1000000 ))
wait "$receiver"; RX=$?
kill "$CABLE_PID" 2>/dev/null; wait "$CABLE_PID" 2>/dev/null
echo "sender exit $TX ${ms} ms after the receiver's Ctrl-C: $(grep -m1 'failed\|cancel' "$WORK/cancel.tx.log")"
if [ "$TX" -ne 1 ] || [ "$ms" -gt 2000 ] || ! grep -q -- '-309' "$WORK/cancel.tx.log"; then
  echo "FAILED: the sender must end cancelled (-309) within 2 s"
  cat "$WORK/cancel.tx.log"
  failed=1
fi

[ $failed -eq 0 ] && rm -rf "$WORK"
exit $failed
