#!/usr/bin/env bash
# A peer that vanishes: the virtual cable is killed in the middle of a transfer (YMODEM in both
# directions, XMODEM, ASCII) and under an ASCII receiver that is still waiting for its first
# character. The receiver must end within 10 s with exit status 1 and the port's error
# (SIO_WIN32_ERROR, -103), never with success or by waiting out a time-out; a sender must end
# with exit status 1 too. After the YMODEM rows a new cable on the same links must carry the
# next transfer, opened afresh, byte-identical.
#
#   vanish.sh SIOXFER NULLMODEM [WORK_DIR]
set -uo pipefail
SIOXFER=${1:?usage: vanish.sh SIOXFER NULLMODEM [WORK_DIR]}
CABLE=${2:?usage: vanish.sh SIOXFER NULLMODEM [WORK_DIR]}
WORK=${3:-$(mktemp -d /tmp/toolkit-vanish-XXXXXX)}
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
failed=0
LIMIT_MS=10000  # from the cable's death to the receiver's end

start_cable() {
  rm -f "$WORK/a" "$WORK/b" "$WORK/cable.log"
  "$CABLE" "$WORK/a" "$WORK/b" "$@" >"$WORK/cable.log" 2>&1 &
  CABLE_PID=$!
  for _ in $(seq 1 250); do grep -q ready "$WORK/cable.log" 2>/dev/null && return 0; sleep 0.02; done
  echo "the cable did not start"
  return 1
}

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# transfer SENDER_LINK RECEIVER_LINK FILE SEND_OPTIONS RECEIVE_OPTIONS INTO: runs one transfer
# (no sender when FILE is -), leaves the exit statuses in TX and RX; with KILL_AFTER set, the
# cable is killed that many seconds after the start and RX_MS is how long the receiver lasted.
transfer() {
  local from=$1 to=$2 file=$3 sendopts=$4 recvopts=$5 into=$6 name
  name=$(basename "$file")
  rm -rf "$WORK/rx" && mkdir -p "$WORK/rx"
  # shellcheck disable=SC2086
  timeout 120 "$SIOXFER" receive $recvopts --port "$WORK/$to" "$WORK/rx/$into" >"$WORK/$name.rx.log" 2>&1 &
  local receiver=$! sender=
  for _ in $(seq 1 250); do grep -q Waiting "$WORK/$name.rx.log" 2>/dev/null && break; sleep 0.02; done
  if [ "$file" != - ]; then
    # shellcheck disable=SC2086
    timeout 120 "$SIOXFER" send $sendopts --port "$WORK/$from" "$WORK/$file" >"$WORK/$name.tx.log" 2>&1 &
    sender=$!
  fi
  RX_MS=0
  if [ -n "${KILL_AFTER:-}" ]; then
    sleep "$KILL_AFTER"
    kill -9 "$CABLE_PID"
    wait "$CABLE_PID" 2>/dev/null
    local t0
    t0=$(now_ms)
    while kill -0 "$receiver" 2>/dev/null && [ $(( $(now_ms) - t0 )) -lt 30000 ]; do sleep 0.05; done
    RX_MS=$(( $(now_ms) - t0 ))
  fi
  TX=
  if [ -n "$sender" ]; then wait "$sender"; TX=$?; fi
  wait "$receiver"; RX=$?
}

# died NAME: the receiver of NAME ended in time, with exit status 1 and the port's error.
died() {
  echo "receiver exit $RX after ${RX_MS} ms: $(grep -m1 'failed' "$WORK/$1.rx.log")"
  [ "$1" = - ] || echo "sender exit $TX: $(grep -m1 'failed' "$WORK/$1.tx.log" 2>/dev/null)"
  if [ "$RX" -ne 1 ] || ! grep -q -- "-103" "$WORK/$1.rx.log" || [ "$RX_MS" -gt "$LIMIT_MS" ]; then
    echo "FAILED: the receiver must end within $LIMIT_MS ms with exit status 1 and the port's error"
    cat "$WORK/$1.rx.log"
    failed=1
  fi
  if [ "$1" != - ] && [ "$TX" -ne 1 ]; then
    echo "FAILED: the sender must give up with exit status 1"
    failed=1
  fi
}

head -c 65536 /dev/urandom >"$WORK/big.bin"   # about 34 s at 19200 bit/s
head -c 3000 /dev/urandom >"$WORK/small.bin"
for i in $(seq 2800); do echo "line $i: the quick brown fox jumps over the lazy dog"; done >"$WORK/text.txt"

for sides in "a b" "b a"; do
  set -- $sides
  echo "=== YMODEM, sender on link $1, receiver on link $2: the cable dies after 3 s"
  start_cable --baud 19200 || exit 1
  KILL_AFTER=3 transfer "$1" "$2" big.bin "" "" ""
  died big.bin
  echo "=== a new cable on the same links: the next transfer"
  start_cable || exit 1
  KILL_AFTER= transfer "$1" "$2" small.bin "" "" ""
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

echo "=== XMODEM: the cable dies after 3 s"
start_cable --baud 19200 || exit 1
KILL_AFTER=3 transfer a b big.bin --xmodem --xmodem x.bin
died big.bin

# The receiver's quiet wait is longer than the limit: only the port's error ends it in time.
echo "=== ASCII capture: the cable dies after 3 s"
start_cable --baud 19200 || exit 1
KILL_AFTER=3 transfer a b text.txt --ascii "--ascii --quiet-wait 30" text.txt
died text.txt
# The partial capture (under whatever name the receiver keeps it) is the text's beginning.
kept=$WORK/rx/$(ls -S "$WORK/rx" | head -n 1)
[ -f "$kept" ] && [ -s "$kept" ] && cmp -n "$(stat -c %s "$kept")" "$WORK/text.txt" "$kept" ||
  { echo "FAILED: the partial capture is not the text's beginning"; failed=1; }

echo "=== ASCII capture still waiting for its first character: the cable dies after 1 s"
start_cable || exit 1
KILL_AFTER=1 transfer a b - "" "--ascii --first-wait 60" idle.txt
died -
[ $failed -eq 0 ] && rm -rf "$WORK"
exit $failed
