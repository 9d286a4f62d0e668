#!/usr/bin/env bash
# sioxfer against hostile RFC 2217 servers (scripted_server.py): option floods with and without
# reading, a negotiation that loops, an IAC NOP flood, a flow-control suspend never resumed, a
# server that stops reading while we send, an option flood that it never reads, a data flood.
# For each: sioxfer ends within 5 s of its documented limit with a clear message, and its memory
# (peak resident size) stays under 16 MB; one Ctrl-C or one SIGTERM ends it within 1 s at any
# moment (negotiating, suspended, sending, receiving, waiting for a start character in noise).
# The times are limits of the network port (3 s to negotiate, 10 s for a server that takes
# nothing), checked with a margin; they are hang guards, not speed measurements.
#   hostile.sh SIOXFER NULLMODEM
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../sioxfer/lib.sh"

SERVER=$HERE/scripted_server.py
MAX_RSS_KB=16384
mkdir -p "$WORK/in" "$WORK/rx"
random_file "$WORK/in/small.bin" 20000
truncate -s 48M "$WORK/in/big.bin"  # more than the socket buffers on both sides hold

# serve_mode NAME MODE [ARG]: a scripted server; its address is then $NET, its log
# $WORK/NAME.log.
serve_mode() {
  local name=$1 mode=$2 arg=${3:-}
  python3 "$SERVER" "$mode" "$WORK/$name.log" $arg >"$WORK/$name.port" 2>/dev/null &
  PIDS+=($!)
  local i
  for i in $(seq 100); do
    [ -s "$WORK/$name.port" ] && break
    sleep 0.05
  done
  NET=rfc2217://127.0.0.1:$(head -n 1 "$WORK/$name.port")
}

# Times in microseconds, from bash's own clock (no process started to read it).
now() { echo "${EPOCHREALTIME/./}"; }
seconds_since() { local us=$(($(now) - $1)); printf '%d.%02d' $((us / 1000000)) $((us % 1000000 / 10000)); }
# later_than SECONDS LIMIT: SECONDS (as seconds_since prints them) is past LIMIT (whole seconds).
later_than() { local s=${1%.*} f=${1#*.}; [ "$s" -gt "$2" ] || { [ "$s" -eq "$2" ] && [ "$f" != 00 ]; }; }

# launch NAME command...: starts sioxfer in the background; its pid is $RUN_PID.
launch() {
  local name=$1
  shift
  "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" &
  RUN_PID=$!
  PIDS+=($RUN_PID)
  : >"$WORK/$name.rss"
}
# sample_rss NAME: the peak resident size of $RUN_PID so far, into $WORK/NAME.rss.
sample_rss() {
  local peak
  peak=$(awk '/^VmHWM/ {print $2}' "/proc/$RUN_PID/status" 2>/dev/null || true)
  [ -n "$peak" ] && echo "$peak" >"$WORK/$1.rss"
  return 0
}
# await_end NAME LIMIT: waits (LIMIT s at most) for $RUN_PID to end, sampling its peak resident
# size; its exit status is then $RUN_RC (124 when it did not end), its peak in $WORK/NAME.rss.
await_end() {
  local name=$1 limit=$2 start
  start=$(now)
  RUN_RC=124
  while kill -0 "$RUN_PID" 2>/dev/null; do
    sample_rss "$name"
    if later_than "$(seconds_since "$start")" "$limit"; then
      kill -KILL "$RUN_PID" 2>/dev/null || true
      wait "$RUN_PID" 2>/dev/null || true
      return 0
    fi
    sleep 0.05
  done
  RUN_RC=0
  wait "$RUN_PID" || RUN_RC=$?
}
check_rss() {
  local peak
  peak=$(cat "$WORK/$1.rss")
  [ -n "$peak" ] || fail "$1: no memory sample was taken"
  [ "$peak" -lt "$MAX_RSS_KB" ] || fail "$1: sioxfer grew to $peak kB (limit $MAX_RSS_KB kB)"
}
# wait_log NAME TEXT: the server's log shows TEXT (30 s at most).
wait_log() {
  local i
  for i in $(seq 600); do
    grep -qF -- "$2" "$WORK/$1.log" && return 0
    sleep 0.05
  done
  cat "$WORK/$1.err" >&2
  fail "$1: the server never logged '$2'"
}

# ---- each hostile server ends sioxfer at its limit, with a clear message -------------------------
# Rows: name | server mode and option | server log line that starts the limit ("-": the start) |
# limit in s | sioxfer's arguments (PORT for the address) | the message expected.
while IFS='|' read -r name mode event limit args message; do
  [ -z "$name" ] && continue
  step "$name: ends within 5 s of its $limit s limit, under $MAX_RSS_KB kB"
  serve_mode "$name" $mode
  run_args=${args//PORT/$NET}
  # shellcheck disable=SC2086
  launch "$name" "$SIOXFER" ${run_args//\$WORK/$WORK}
  started=$(now)
  if [ "$event" != - ]; then
    wait_log "$name" "$event"
    started=$(now)
  fi
  await_end "$name" $((limit + 30))
  took=$(seconds_since "$started")
  [ "$RUN_RC" = 1 ] || { cat "$WORK/$name.err" >&2; fail "$name: exit status $RUN_RC after $took s"; }
  later_than "$took" $((limit + 5)) && fail "$name: took $took s, more than $limit + 5"
  [ "${took%.*}" -lt $((limit - 1)) ] && fail "$name: ended after $took s, before its $limit s limit"
  says "$name" "$message"
  check_rss "$name"
  echo "    ended after $took s, peak $(cat "$WORK/$name.rss") kB"
done <<'ROWS'
option-flood|option-flood|-|3|send --xmodem --port PORT $WORK/in/small.bin|did not negotiate the telnet COM port option
option-flood-read|option-flood-read|-|3|send --xmodem --port PORT $WORK/in/small.bin|did not negotiate the telnet COM port option
option-loop|option-loop|-|3|send --xmodem --port PORT $WORK/in/small.bin|did not negotiate the telnet COM port option
nop-flood|nop-flood|-|3|receive --xmodem --port PORT $WORK/rx/x.bin|did not negotiate the telnet COM port option
suspend|suspend|suspended|10|send --ascii --port PORT $WORK/in/small.bin|held our data back (flow-control suspend) for 10 s
stop-reading|stop-reading 65536|stopped reading|10|send --ascii --port PORT $WORK/in/big.bin|took none of what we sent for 10 s
unread-option-flood|flood-after|flooding|10|send --ascii --port PORT $WORK/in/big.bin|took none of what we sent for 10 s
data-flood|data-flood|flooding|0|receive --ascii --max-size 1000000 --port PORT $WORK/rx/flood.txt|went past --max-size 1000000 bytes
ROWS

# ---- one Ctrl-C or one SIGTERM ends it within 1 s at any moment ---------------------------------
# Rows: moment | server mode and option | server log line after which the moment has come ("-":
# at once) | seconds to wait after that | sioxfer's arguments | the message expected.
while IFS='|' read -r moment mode event delay args message; do
  [ -z "$moment" ] && continue
  for sig in INT TERM; do
    name=sig-$sig-${moment// /-}
    step "SIG$sig while $moment: ends within 1 s"
    serve_mode "$name" $mode
    run_args=${args//PORT/$NET}
    # shellcheck disable=SC2086
    launch "$name" "$SIOXFER" ${run_args//\$WORK/$WORK}
    [ "$event" = - ] || wait_log "$name" "$event"
    sleep "$delay"
    kill -0 "$RUN_PID" 2>/dev/null || { cat "$WORK/$name.err" >&2; fail "$name: sioxfer had ended already"; }
    sample_rss "$name"
    kill -"$sig" "$RUN_PID"
    signalled=$(now)
    await_end "$name" 5
    took=$(seconds_since "$signalled")
    [ "$RUN_RC" = 1 ] || { cat "$WORK/$name.err" >&2; fail "$name: exit status $RUN_RC"; }
    later_than "$took" 1 && fail "$name: ended $took s after SIG$sig"
    says "$name" "$message"
    check_rss "$name"
    echo "    ended $took s after the signal"
  done
done <<'ROWS'
negotiating|silent|-|1|send --xmodem --port PORT $WORK/in/small.bin|cancelled while opening
negotiating under a NOP flood|nop-flood|-|1|send --xmodem --port PORT $WORK/in/small.bin|cancelled while opening
negotiating under an option flood|option-flood|-|1|send --xmodem --port PORT $WORK/in/small.bin|cancelled while opening
suspended|suspend|suspended|2|send --ascii --port PORT $WORK/in/small.bin|cancelled; sending
sending to a server that stopped reading|stop-reading 65536|stopped reading|2|send --ascii --port PORT $WORK/in/big.bin|cancelled; sending
receiving under a data flood|data-flood|flooding|2|receive --xmodem --port PORT $WORK/rx/y.bin|cancelled; the sender was told
waiting for a start character in noise|data-flood|flooding|2|send --xmodem --port PORT $WORK/in/small.bin|cancelled; sending
ROWS
echo "all hostile-server cases passed"
