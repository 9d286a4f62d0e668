#!/usr/bin/env bash
# A peer that vanishes: the virtual cable is killed in the middle of a transfer, once with the
# sender on the cable's first link and once on its second. Both ends must give up with exit
# status 1 (a time-out or a port error, never success), and then a new cable on the same links
# must carry the next transfer, opened afresh, byte-identical.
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
  timeout 120 "$SIOXFER" receive --port "$WORK/$to" "$WORK/rx" >"$WORK/$name.rx.log" 2>&1 &
  local receiver=$!
  for _ in $(seq 1 250); do grep -q Waiting "$WORK/$name.rx.log" 2>/dev/null && break; sleep 0.02; done
  timeout 120 "$SIOXFER" send --port "$WORK/$from" "$WORK/$name" >"$WORK/$name.tx.log" 2>&1 &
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
[ $failed -eq 0 ] && rm -rf "$WORK"
exit $failed
