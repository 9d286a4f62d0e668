# Shared by the transfer scripts of the pty and interop layers (sourced, not run): a temporary
# directory, the virtual cable between two links in it, test files, and the checks of what
# arrived. Every process is started under a time limit ($LIMIT) and everything is cleaned up
# on exit.

WORK=$(mktemp -d "${TMPDIR:-/tmp}/sio-transfer.XXXXXX")
CABLE_PID=
CABLE_ARGS=()
CABLE_FLIPPED=0   # bytes the cables of this script damaged, counted as each one stops
FAILURES=0

cleanup() {
  local rc=$?
  stop_cable
  # whatever is still running in the background was started by this script
  local jobs_left
  jobs_left=$(jobs -p)
  [ -n "$jobs_left" ] && kill $jobs_left 2>/dev/null
  wait 2>/dev/null
  if [ "$rc" -ne 0 ] && [ -n "${KEEP_WORK:-}" ]; then
    echo "work files kept in $WORK"
  else
    rm -rf "$WORK"
  fi
  exit "$rc"
}
trap cleanup EXIT

# "${LIMIT[@]}" SECONDS COMMAND...: runs COMMAND with a time limit. A SIGTERM (or SIGINT) to the
# limit's process, or the limit running out, reaches COMMAND alone, and a COMMAND still there
# 5 s later is killed. Plain `timeout` also sends SIGCONT after the signal: landing while the
# leak checker of a sanitizer build stops the program's threads at exit, a SIGCONT wipes out the
# pending stop that the checker waits for, and the program hangs for ever. (An array, not a
# function: a function put in the background runs in a subshell, which the signal would hit.)
LIMIT=(timeout --foreground -k 5)

# start_cable [nullmodem options...]: the cable between $WORK/a and $WORK/b, ready on return.
# CABLE_SEED in the environment replays the faults of an earlier run.
start_cable() {
  CABLE_ARGS=("$@")
  local extra=()
  [ -n "${CABLE_SEED:-}" ] && extra=(--seed "$CABLE_SEED")
  "${LIMIT[@]}" 900 "$NULLMODEM" "$WORK/a" "$WORK/b" "$@" "${extra[@]}" >"$WORK/cable.out" 2>&1 &
  CABLE_PID=$!
  local i
  for i in $(seq 1 100); do
    grep -q '^ready$' "$WORK/cable.out" 2>/dev/null && break
    sleep 0.05
  done
  if ! grep -q '^ready$' "$WORK/cable.out"; then
    echo "the cable did not come up:"; cat "$WORK/cable.out"; exit 1
  fi
  echo "cable: nullmodem $* ($(grep '^seed' "$WORK/cable.out" || echo clean))"
}

# The cable stops within 200 ms of SIGTERM, printing its counts first. What is judged is what
# it did: its counts (the transfers are judged by their files). A cable that printed them and
# then did not end (its limit's kill, 5 s on) is only reported; one that ended without them, or
# with a failure of its own (a sanitizer's report), fails the test.
stop_cable() {
  [ -z "$CABLE_PID" ] && return 0
  kill -TERM "$CABLE_PID" 2>/dev/null
  local rc=0
  wait "$CABLE_PID" 2>/dev/null || rc=$?
  CABLE_PID=
  if ! grep -qE '^(A->B|B->A):' "$WORK/cable.out"; then
    fail "the cable ended (exit $rc) without its counts"
    show_log "cable" "$WORK/cable.out"
    return 0
  fi
  if [ "$rc" -eq 137 ]; then
    echo "WARNING: the cable printed its counts but did not end on SIGTERM; killed after 5 s"
  elif [ "$rc" -ne 0 ] && [ "$rc" -ne 143 ]; then
    fail "the cable ended with exit status $rc"
    show_log "cable" "$WORK/cable.out"
  fi
  grep -E '^(A->B|B->A):' "$WORK/cable.out" | sed 's/^/cable: /'
  local n
  for n in $(grep -E '^(A->B|B->A):' "$WORK/cable.out" | sed -E 's/.* ([0-9]+) flipped.*/\1/'); do
    CABLE_FLIPPED=$((CABLE_FLIPPED + n))
  done
}

# make_file PATH SIZE: bytes of every value (control characters included) from a generator
# seeded by the size, so a failing case can be made again.
make_file() {
  perl -e 'my ($n) = @ARGV; srand($n + 7); my $s = "";
           $s .= chr(int(rand(256))) for 1 .. $n; binmode STDOUT; print $s;' "$2" >"$1"
}

# XMODEM carries no length: what arrives is the file filled up to a multiple of 128 bytes with
# 0x1A (blocks of 1024 are sent only while 1024 bytes or more are left).
check_padded() {
  local got=$1 sent=$2 label=$3
  local n m padded
  n=$(stat -c %s "$sent")
  padded=$(( (n + 127) / 128 * 128 ))
  if [ ! -f "$got" ]; then fail "$label: nothing received"; return; fi
  m=$(stat -c %s "$got")
  if [ "$m" -ne "$padded" ]; then fail "$label: received $m bytes, expected $padded"; return; fi
  if ! cmp -s -n "$n" "$got" "$sent"; then
    fail "$label: data differs ($(cmp -n "$n" "$got" "$sent" 2>&1 | sed 's/.*differ: //'))"; return
  fi
  if [ "$m" -gt "$n" ] && [ -n "$(tail -c $((m - n)) "$got" | tr -d '\032')" ]; then
    fail "$label: padding is not all 0x1A"; return
  fi
  echo "ok   $label ($n bytes, $m received)"
}

check_exact() {
  local got=$1 sent=$2 label=$3
  if [ ! -f "$got" ]; then fail "$label: $(basename "$got") not received"; return; fi
  if ! cmp -s "$got" "$sent"; then
    fail "$label: $(basename "$got") differs ($(stat -c %s "$got") bytes, sent $(stat -c %s "$sent"))"
    return
  fi
  echo "ok   $label ($(stat -c %s "$sent") bytes)"
}

# sioxfer's output option: quiet, or the driver's trace with TRACE=1 (TRACE=3 for every state)
sioxfer_output() {
  case "${TRACE:-}" in
    '') echo -q ;;
    1) echo -vv ;;
    *) echo -vvv ;;
  esac
}

fail() {
  echo "FAIL $*"
  FAILURES=$((FAILURES + 1))
}

# show_log NAME FILE: a failing process's output, for the test log
show_log() {
  echo "---- $1"; sed 's/^/    /' "$2" | tail -n "${LOG_LINES:-40}"
}

finish() {
  stop_cable
  if [ "$FAILURES" -ne 0 ]; then echo "$FAILURES check(s) failed"; exit 1; fi
  echo "all checks passed"
}

# run_transfer LABEL RECEIVER_COMMAND... -- SENDER_COMMAND...
# Starts the receiver, then the sender, each under a time limit, and waits for both. Returns 0
# when both exit with 0; otherwise reports the case and shows both logs.
run_transfer() {
  local label=$1; shift
  local receiver=() sender=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do receiver+=("$1"); shift; done
  shift
  sender=("$@")
  local rlog="$WORK/receiver.log" slog="$WORK/sender.log" rpid rrc=0 src=0
  "${LIMIT[@]}" "${TRANSFER_LIMIT:-120}" "${receiver[@]}" >"$rlog" 2>&1 &
  rpid=$!
  "${LIMIT[@]}" "${TRANSFER_LIMIT:-120}" "${sender[@]}" >"$slog" 2>&1 || src=$?
  # once the sender is done the receiver has a few seconds to finish, not the whole limit
  local grace=$(( src == 0 ? 30 : 5 )) i
  for i in $(seq 1 $((grace * 10))); do
    kill -0 "$rpid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$rpid" 2>/dev/null && kill -TERM "$rpid" 2>/dev/null
  wait "$rpid" || rrc=$?
  if [ "$src" -ne 0 ] || [ "$rrc" -ne 0 ]; then
    fail "$label: sender exit $src, receiver exit $rrc (124: time limit, 143: stopped after the sender)"
    show_log "sender: ${sender[*]}" "$slog"
    show_log "receiver: ${receiver[*]}" "$rlog"
    # what a failed transfer left on the line (its CANs) must not spoil the next case
    if [ -n "$CABLE_PID" ]; then stop_cable; start_cable "${CABLE_ARGS[@]}"; fi
    return 1
  fi
  return 0
}
