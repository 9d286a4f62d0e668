#!/usr/bin/env bash
# sioxfer and terminal programs keep out of each other's way on one device: picocom or minicom
# holding a cable end makes sioxfer refuse it as busy, and each refuses an end that sioxfer
# holds; a UUCP lock file (LCK..NAME in the system's lock folder, as minicom and cu take them)
# of a living process makes sioxfer refuse, while a stale one is replaced and given back at the
# end, also when two sioxfer race for it.
#   terminal_locks.sh SIOXFER NULLMODEM
. "$(dirname "$0")/lib.sh"

SESSION=sioxfer-locks-$$
cleanup_tmux() { tmux kill-session -t "$SESSION" 2>/dev/null || true; }
trap 'cleanup_tmux; cleanup' EXIT

# pane_says TEXT: the terminal program's pane shows TEXT within 5 s.
pane_says() {
  local i
  for i in $(seq 50); do
    tmux capture-pane -p -t "$SESSION" 2>/dev/null | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  tmux capture-pane -p -t "$SESSION" >&2 || true
  fail "the terminal program did not show: $1"
}

# busy NAME: sioxfer send on $A exits 1 saying the device is busy.
busy() {
  expect 1 "$1" "$SIOXFER" send --port "$A" "$WORK/data.bin"
  says "$1" "device busy"
}

random_file "$WORK/data.bin" 1000
mkdir -p "$WORK/out"

if command -v picocom >/dev/null && command -v tmux >/dev/null; then
  step "picocom holds the device: sioxfer refuses it as busy"
  start_cable
  tmux new-session -d -s "$SESSION" -x 160 -y 40 "picocom -b 19200 $A; echo picocom ended; sleep 30"
  pane_says "Terminal ready"
  busy busy-picocom
  tmux send-keys -t "$SESSION" C-a C-x  # picocom's exit command, as a user leaves it
  pane_says "picocom ended"
  cleanup_tmux

  step "sioxfer holds the device: picocom refuses it"
  run_bg rx-held "$SIOXFER" receive --port "$A" "$WORK/out"
  rxpid=$BG_PID
  for i in $(seq 50); do grep -q "Waiting" "$WORK/rx-held.err" "$WORK/rx-held.out" && break; sleep 0.1; done
  tmux new-session -d -s "$SESSION" -x 160 -y 40 "picocom -b 19200 $A; echo picocom ended; sleep 30"
  pane_says "cannot lock"
  pane_says "picocom ended"
  cleanup_tmux
  kill -INT "$rxpid"
  wait_bg rx-held
  says rx-held "Waiting for the sender"  # it held the device all along
else
  echo "picocom or tmux is missing: the picocom cases are skipped (apt-get install picocom tmux)"
fi

HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../../../scripts/deps.sh" 2>/dev/null || true
command -v minicom >/dev/null || ensure_packages minicom >/dev/null 2>&1 || true
if command -v minicom >/dev/null && command -v tmux >/dev/null; then
  # minicom locks /dev/pts/N as LCK..pts_N (the path below /dev), not LCK..N.
  step "minicom holds the device: sioxfer refuses it as busy"
  start_cable
  device=$(readlink -f "$A")
  tmux new-session -d -s "$SESSION" -x 160 -y 40 "minicom -b 19200 -D $device; echo minicom ended; sleep 30"
  pane_says "Welcome to minicom"
  expect 1 busy-minicom "$SIOXFER" send --port "$device" "$WORK/data.bin"
  says busy-minicom "device busy"
  says busy-minicom "LCK..pts_${device##*/} names process"
  tmux send-keys -t "$SESSION" C-a x
  pane_says "Leave Minicom?"
  tmux send-keys -t "$SESSION" Enter
  pane_says "minicom ended"
  cleanup_tmux

  step "sioxfer holds the device: minicom refuses it"
  run_bg rx-held-m "$SIOXFER" receive --port "$A" "$WORK/out"
  rxpid=$BG_PID
  for i in $(seq 50); do grep -q "Waiting" "$WORK/rx-held-m.err" && break; sleep 0.1; done
  tmux new-session -d -s "$SESSION" -x 160 -y 40 "minicom -b 19200 -D $device; echo minicom ended; sleep 30"
  pane_says "is locked"
  pane_says "minicom ended"
  cleanup_tmux
  kill -INT "$rxpid"
  wait_bg rx-held-m
  says rx-held-m "Waiting for the sender"
else
  echo "minicom or tmux is missing: the minicom cases are skipped (apt-get install minicom tmux)"
fi

LOCKS=
for d in /var/lock /run/lock; do [ -d "$d" ] && { LOCKS=$d; break; }; done
if [ -z "$LOCKS" ] || [ ! -w "$LOCKS" ]; then
  echo "no writable lock folder: the lock-file cases are skipped"
  echo "all terminal-lock cases passed"
  exit 0
fi

# The cable's ends are links; a device is locked under the name of the device they lead to.
start_cable
device=$(readlink -f "$A")
lock=$LOCKS/LCK..$(basename "$device")
step "a lock file of a living process ($(basename "$lock")): sioxfer refuses, the lock stays"
sleep 60 &
holder=$!
PIDS+=("$holder")
printf '%10d\n' "$holder" >"$lock"
busy "busy-$(basename "$lock")"
[ "$(cat "$lock")" = "$(printf '%10d' "$holder")" ] || fail "the lock of a living process was changed"

step "the same lock once its process has ended: replaced, held while sioxfer runs, removed after"
kill "$holder"
wait "$holder" 2>/dev/null || true
run_bg rx-stale "$SIOXFER" receive --port "$A" "$WORK/out"
rxpid=$BG_PID
for i in $(seq 50); do [ "$(cat "$lock" 2>/dev/null | tr -d ' ')" = "$rxpid" ] && break; sleep 0.1; done
[ "$(cat "$lock" | tr -d ' ')" = "$rxpid" ] || fail "sioxfer did not take the stale lock: $(cat "$lock")"
kill -INT "$rxpid"
wait_bg rx-stale
[ ! -e "$lock" ] || fail "sioxfer left its lock $lock"
[ ! -e "$LOCKS/LCK..$(basename "$A")" ] || fail "sioxfer locked the link's own name"
rounds=${LOCK_RACE_ROUNDS:-50}
step "two sioxfer race for the device with a stale lock present, $rounds rounds: exactly one holds it, and the lock names it"
minicom_lock=$LOCKS/LCK..$(echo "${device#/dev/}" | tr / _)
for round in $(seq "$rounds"); do
  dead=$(sh -c 'echo $$')  # a process that has ended
  printf '%10d\n' "$dead" >"$lock"
  # Both wait for the start signal (a file appearing), so that they reach the lock together;
  # started directly (not through run_bg), so that a quick loser costs no wait.
  rm -f "$WORK/go"
  wait_then='while [ ! -e "$1" ]; do :; done; shift; exec "$@"'
  sh -c "$wait_then" sh "$WORK/go" "$SIOXFER" receive --port "$A" "$WORK/out" \
    >"$WORK/race1.out" 2>"$WORK/race1.err" & pid1=$!
  sh -c "$wait_then" sh "$WORK/go" "$SIOXFER" receive --port "$A" "$WORK/out" \
    >"$WORK/race2.out" 2>"$WORK/race2.err" & pid2=$!
  PIDS+=("$pid1" "$pid2")
  sleep 0.01
  touch "$WORK/go"
  winner=""
  for i in $(seq 200); do
    done1=0 done2=0
    kill -0 "$pid1" 2>/dev/null || done1=1
    kill -0 "$pid2" 2>/dev/null || done2=1
    if [ $((done1 + done2)) = 1 ]; then
      side=$([ $done1 = 1 ] && echo 2 || echo 1)
      grep -q "Waiting for the sender" "$WORK/race$side.err" && { winner=$side; break; }
    fi
    [ $((done1 + done2)) = 2 ] && break
    sleep 0.02
  done
  [ -n "$winner" ] || { cat "$WORK"/race*.err >&2; fail "round $round: not exactly one holds the device"; }
  loser=$((3 - winner))
  says "race$loser" "device busy"
  held=$([ $winner = 1 ] && echo "$pid1" || echo "$pid2")
  for f in "$lock" "$minicom_lock"; do
    [ "$(tr -d ' \n' <"$f")" = "$held" ] || fail "round $round: $f names '$(cat "$f")', not the holder $held"
  done
  kill -INT "$held"
  wait "$pid1" "$pid2" || true
  [ ! -e "$lock" ] && [ ! -e "$minicom_lock" ] || fail "round $round: a lock was left behind"
done
echo "all terminal-lock cases passed"
