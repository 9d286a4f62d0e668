# Shared by the sioxfer pty tests: a scratch directory, the virtual cable, background processes
# that are always cleaned up, and checks of exit status and messages.
#
#   . lib.sh SIOXFER NULLMODEM
set -euo pipefail
SIOXFER=$(realpath "$1")
NULLMODEM=$(realpath "$2")
WORK=$(mktemp -d /tmp/sioxfer-test.XXXXXX)
PIDS=()
declare -A BG_TIMEOUT_PID
CABLES=0

LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# need_programs PROGRAM...: each on the PATH, installed (scripts/deps.sh, the package of the
# same name) when it can be; else the test is skipped (exit 77).
need_programs() {
  local p missing=()
  for p in "$@"; do command -v "$p" >/dev/null || missing+=("$p"); done
  [ ${#missing[@]} = 0 ] && return 0
  (. "$LIB_DIR/../../../scripts/deps.sh" && ensure_packages "${missing[@]}") >/dev/null 2>&1 || true
  for p in "${missing[@]}"; do
    command -v "$p" >/dev/null || { echo "SKIPPED: $* are needed: apt-get install ${missing[*]}"; exit 77; }
  done
}

cleanup() {
  local p
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

step() { echo "--- $* (at ${SECONDS} s)"; }

# start_cable [nullmodem options]: a fresh cable; its ends are $A and $B.
start_cable() {
  CABLES=$((CABLES + 1))
  A=$WORK/cable$CABLES-a
  B=$WORK/cable$CABLES-b
  local log=$WORK/cable$CABLES.log
  timeout --foreground -k 5 280 "$NULLMODEM" "$A" "$B" "$@" >"$log" 2>&1 &
  PIDS+=($!)
  local i
  for i in $(seq 100); do
    grep -q '^ready' "$log" 2>/dev/null && return 0
    sleep 0.1
  done
  cat "$log" >&2
  fail "the cable did not get ready"
}

# run_bg NAME command...: runs in the background with a time-out; stdout and stderr go to
# $WORK/NAME.out and $WORK/NAME.err; the pid of the command itself (not of timeout) is in
# $BG_PID once it has started.
run_bg() {
  local name=$1
  shift
  timeout --foreground -k 5 240 "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" &
  local t=$!
  PIDS+=($t)
  BG_PID=$t
  local i
  for i in $(seq 50); do
    local child
    child=$(pgrep -P "$t" | head -n 1 || true)
    if [ -n "$child" ]; then
      BG_PID=$child
      break
    fi
    sleep 0.02
  done
  BG_TIMEOUT_PID[$name]=$t
}

# wait_bg NAME: waits for a background run; its exit status is then in $BG_RC.
wait_bg() {
  BG_RC=0
  wait "${BG_TIMEOUT_PID[$1]}" || BG_RC=$?
}

# expect STATUS NAME command...: runs it (time-limited), checks the exit status; output in
# $WORK/NAME.out and $WORK/NAME.err.
expect() {
  local want=$1 name=$2
  shift 2
  local rc=0
  timeout --foreground -k 5 120 "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" || rc=$?
  if [ "$rc" != "$want" ]; then
    echo "stdout:" >&2
    cat "$WORK/$name.out" >&2
    echo "stderr:" >&2
    cat "$WORK/$name.err" >&2
    fail "$name: exit status $rc, expected $want ($*)"
  fi
}

# says NAME TEXT: the run's stderr (or stdout) holds TEXT.
says() {
  if ! grep -qF -- "$2" "$WORK/$1.err" "$WORK/$1.out"; then
    echo "stdout:" >&2
    cat "$WORK/$1.out" >&2
    echo "stderr:" >&2
    cat "$WORK/$1.err" >&2
    fail "$1: expected the message: $2"
  fi
}

file_size() { stat -c %s "$1"; }

# wait_for_receiving DIR NAME BYTES: until the file NAME that sioxfer receives into DIR (inside
# its private folder there) holds at least BYTES (30 s at most).
wait_for_receiving() {
  local i f
  for i in $(seq 300); do
    for f in "$1"/.sioxfer-receiving-*/"$2" "$1/$2"; do
      if [ -f "$f" ] && [ "$(file_size "$f")" -ge "$3" ]; then return 0; fi
    done
    sleep 0.1
  done
  fail "$1/$2 never reached $3 bytes"
}

# random_file PATH BYTES
random_file() { head -c "$2" /dev/urandom >"$1"; }

# telling_batch DIR: a ZMODEM batch of the telling sizes (about a subpacket, 8 KiB, 1 MiB)
# and a name with spaces in DIR, each file with a time of its own; their names in TELLING.
telling_batch() {
  local n i=0 f
  mkdir -p "$1"
  TELLING=()
  for n in 0 1 1023 1024 1025 8191 8192 8193 1048576; do
    random_file "$1/z$n.bin" "$n"
    TELLING+=("z$n.bin")
  done
  random_file "$1/name with spaces.bin" 5000
  TELLING+=("name with spaces.bin")
  for f in "${TELLING[@]}"; do touch -d "@$((1500000000 + i * 86400))" "$1/$f"; i=$((i + 1)); done
}

# same_telling SENT-DIR GOT-DIR LABEL: every file of the batch identical in GOT-DIR, with its
# time.
same_telling() {
  local f
  for f in "${TELLING[@]}"; do
    cmp "$1/$f" "$2/$f" || fail "$3: $f differs"
    [ "$(stat -c %Y "$2/$f")" = "$(stat -c %Y "$1/$f")" ] || fail "$3: the time of $f was not kept"
  done
}

# padded_same SENT RECEIVED: RECEIVED (an XMODEM download) is SENT followed by 0x1A up to a
# multiple of 128.
padded_same() {
  local size got
  size=$(file_size "$1")
  got=$(file_size "$2")
  cmp -n "$size" "$1" "$2" >/dev/null || fail "$2 differs from $1"
  [ $((got % 128)) = 0 ] && [ "$got" -ge "$size" ] && [ $((got - size)) -lt 1024 ] ||
    fail "$2 is $got bytes for $size sent"
  if [ "$got" -gt "$size" ]; then
    tail -c $((got - size)) "$2" | tr -d '\032' | cmp -s - /dev/null || fail "$2: padding is not 0x1A"
  fi
}
