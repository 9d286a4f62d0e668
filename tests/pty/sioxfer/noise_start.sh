#!/usr/bin/env bash
# A sender waiting for its start character under a stream of noise that never stops (standard
# input from /dev/zero, as `sioxfer send --port - FILE < /dev/zero`): it does not spin, and
# SIGTERM and Ctrl-C (SIGINT) end it within a second. (That the wait itself ends at 60 s with
# XY_NO_STARTUP, at the start and after a header's ACK, is tested on the virtual clock.)
#   noise_start.sh SIOXFER NULLMODEM
. "$(dirname "$0")/lib.sh"

head -c 3000 /dev/urandom >"$WORK/f.bin"
for sig in TERM INT; do
  step "SIG$sig two seconds into a stream of noise"
  start=$(date +%s.%N)
  "$SIOXFER" send --port - "$WORK/f.bin" </dev/zero >/dev/null 2>"$WORK/err" &
  pid=$!
  PIDS+=("$pid")
  sleep 2
  ticks_before=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
  sleep 1
  ticks=$(( $(awk '{ print $14 + $15 }' "/proc/$pid/stat") - ticks_before ))
  kill -"$sig" "$pid"
  sent=$(date +%s.%N)
  for _ in $(seq 1 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$pid" 2>/dev/null && fail "SIG$sig did not end the sender within 1.5 s"
  wait "$pid" && fail "the sender reported success"
  took=$(awk -v a="$sent" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
  hz=$(getconf CLK_TCK)
  echo "ended $took s after SIG$sig; processor in the second before it: $ticks of $hz ticks"
  [ "$ticks" -lt $(( hz / 2 )) ] || fail "the sender used more than half a core waiting under noise"
  sed 's/^/    /' "$WORK/err" | tail -3
done
echo "all checks passed"
