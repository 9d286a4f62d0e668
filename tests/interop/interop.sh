#!/usr/bin/env bash
# sioxfer against lrzsz over the virtual null-modem cable, in both directions. lrzsz runs behind
# socat (its stdio on a socket pair, socat on the cable's far end): lrzsz flushes its tty when it
# exits, and on a bare pty that would throw away its own last answer.
#   interop.sh SIOXFER NULLMODEM CASE
# CASE: to-rx-checksum | to-rx-crc | to-rx-1k | to-rb | to-rx-errors | to-rb-errors |
#       from-sx-checksum | from-sx-crc | from-sx-1k | from-sb | from-sb-1k | from-sb-names |
#       noisy-to-rx | noisy-to-rb | noisy-from-sx | noisy-from-sb
# The noisy cases run over a cable that flips bits, loses, doubles and inserts bytes (a fresh
# seed each run, printed; CABLE_SEED=N replays it).
# Exits 77 (skipped) when lrzsz or socat is missing and cannot be installed.
set -euo pipefail
SIOXFER=$1 NULLMODEM=$2 CASE=$3
HERE=$(cd "$(dirname "$0")" && pwd)

have_tools() { command -v sx && command -v rx && command -v sb && command -v rb && command -v socat; } >/dev/null
if ! have_tools; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    ROOT=$(cd "$HERE/../.." && pwd)
    . "$ROOT/scripts/deps.sh"
    ensure_packages lrzsz socat >/dev/null 2>&1 || true
  fi
  if ! have_tools; then
    echo "SKIPPED: lrzsz (sx, rx, sb, rb) and socat are needed: apt-get install lrzsz socat"
    exit 77
  fi
fi

. "$HERE/../pty/transfers/lib.sh"
OUT=$(sioxfer_output)

SIZES=(1 127 128 129 1024 1025 307200)
mkdir -p "$WORK/files" "$WORK/in"
for n in "${SIZES[@]}" 0; do make_file "$WORK/files/file_$n.bin" "$n"; done

# lrzsz_peer DIR PROGRAM ARGS...: the socat command that runs lrzsz in DIR on the cable's end B.
# Its exit status is kept in $WORK/peer.rc, since socat does not pass it on.
lrzsz_peer() {
  local dir=$1; shift
  {
    echo '#!/usr/bin/env bash'  # names may be quoted as $'...'
    printf 'cd %q || exit 1\n' "$dir"
    printf '%q ' "$@"; echo
    printf 'echo $? > %q\n' "$WORK/peer.rc"
  } >"$WORK/peer.sh"
  chmod +x "$WORK/peer.sh"
  rm -f "$WORK/peer.rc"
  PEER=(socat "OPEN:$WORK/b,raw,echo=0" "EXEC:$WORK/peer.sh")
}

check_peer() {
  local label=$1 rc
  rc=$(cat "$WORK/peer.rc" 2>/dev/null || echo "none")
  if [ "$rc" != 0 ]; then
    fail "$label: lrzsz exit status $rc"
    show_log "lrzsz and socat" "$WORK/receiver.log"
    show_log "lrzsz and socat" "$WORK/sender.log"
    return 1
  fi
}

# our sender, lrzsz's XMODEM receiver; each size its own transfer
to_rx() {
  local label=$1 protocol=$2; shift 2
  local n
  for n in "${SIZES[@]}"; do
    rm -f "$WORK/in/got.bin"
    lrzsz_peer "$WORK/in" rx "$@" got.bin
    run_transfer "$label $n" "${PEER[@]}" -- \
      "$SIOXFER" send "$OUT" --port "$WORK/a" "$protocol" "$WORK/files/file_$n.bin" || continue
    check_peer "$label $n" || continue
    check_padded "$WORK/in/got.bin" "$WORK/files/file_$n.bin" "$label $n"
  done
}

# our sender, lrzsz's YMODEM receiver; one batch of files
to_rb() {
  local label=$1; shift
  local files=("$@")
  rm -rf "$WORK/in" && mkdir -p "$WORK/in"
  lrzsz_peer "$WORK/in" rb "${RB_OPTIONS[@]}"
  run_transfer "$label" "${PEER[@]}" -- \
    "$SIOXFER" send "$OUT" --port "$WORK/a" --ymodem "${files[@]}" || return 0
  check_peer "$label" || return 0
  local f
  for f in "${files[@]}"; do check_exact "$WORK/in/$(basename "$f")" "$f" "$label"; done
}

# lrzsz's XMODEM sender, our receiver
from_sx() {
  local label=$1; shift
  local n
  for n in "${SIZES[@]}"; do
    rm -f "$WORK/in/got.bin"
    lrzsz_peer "$WORK/files" sx "${SX_OPTIONS[@]}" "file_$n.bin"
    run_transfer "$label $n" \
      "$SIOXFER" receive "$OUT" --port "$WORK/a" --xmodem "$@" "$WORK/in/got.bin" -- \
      "${PEER[@]}" || continue
    check_peer "$label $n" || continue
    check_padded "$WORK/in/got.bin" "$WORK/files/file_$n.bin" "$label $n"
  done
}

# lrzsz's YMODEM sender with several files in one batch, our receiver
from_sb() {
  local label=$1; shift
  local names=()
  local n
  for n in 0 1 127 128 129 1024 1025 307200; do names+=("file_$n.bin"); done
  rm -rf "$WORK/in" && mkdir -p "$WORK/in"
  lrzsz_peer "$WORK/files" sb "$@" "${names[@]}"
  run_transfer "$label" \
    "$SIOXFER" receive "$OUT" --port "$WORK/a" --ymodem "$WORK/in" -- \
    "${PEER[@]}" || return 0
  check_peer "$label" || return 0
  local f
  for f in "${names[@]}"; do check_exact "$WORK/in/$f" "$WORK/files/$f" "$label"; done
}

# lrzsz's YMODEM sender with the names a batch can hold: a control character, a name sent twice
# (sb sends names without their directories), names that differ only in case, and 1,100 files.
# Every file arrives; the first under a safe name, said with the name escaped; the repeat as
# NAME.1.
from_sb_names() {
  local src="$WORK/names" i MANY=${BATCH_FILES:-1100}
  rm -rf "$WORK/in" "$src" && mkdir -p "$WORK/in" "$src/a" "$src/b" "$src/many"
  local esc=$'ctl\033name.txt'
  make_file "$src/$esc" 300
  make_file "$src/other.txt" 200
  make_file "$src/a/same.txt" 100
  make_file "$src/b/same.txt" 101
  make_file "$src/Makefile" 10
  make_file "$src/makefile" 11
  for i in $(seq 1 "$MANY"); do printf '%d\n' "$i" >"$src/many/f$i"; done
  local names=("$esc" other.txt a/same.txt b/same.txt Makefile makefile)
  for i in $(seq 1 "$MANY"); do names+=("many/f$i"); done
  lrzsz_peer "$src" sb "${names[@]}"
  TRANSFER_LIMIT=280 run_transfer "from sb, batch of names" \
    "$SIOXFER" receive --port "$WORK/a" --ymodem "$WORK/in" -- "${PEER[@]}" || return 0
  check_peer "from sb, batch of names" || return 0
  check_exact "$WORK/in/ctl_name.txt" "$src/$esc" "control character stored as _"
  grep -qF 'name "ctl\ename.txt" holds control or formatting characters; the file is stored as' \
    "$WORK/receiver.log" && echo "ok   the original name is shown escaped" ||
    { fail "no word of the changed name"; show_log receiver "$WORK/receiver.log"; }
  check_exact "$WORK/in/other.txt" "$src/other.txt" "the batch goes on after it"
  check_exact "$WORK/in/same.txt" "$src/a/same.txt" "first of a repeated name"
  check_exact "$WORK/in/same.txt.1" "$src/b/same.txt" "repeated name as NAME.1"
  grep -qF 'a file of that name came earlier in this batch, so this one is' "$WORK/receiver.log" &&
    echo "ok   the repeat is said" || fail "no word of the repeated name"
  check_exact "$WORK/in/Makefile" "$src/Makefile" "names differing in case (1)"
  check_exact "$WORK/in/makefile" "$src/makefile" "names differing in case (2)"
  local got=0
  for i in $(seq 1 "$MANY"); do cmp -s "$WORK/in/f$i" "$src/many/f$i" && got=$((got + 1)); done
  [ "$got" -eq "$MANY" ] && echo "ok   $MANY small files of one batch" || fail "$got of $MANY small files arrived"
}

BATCH=("$WORK"/files/file_{0,1,127,128,129,1024,1025,307200}.bin)
RB_OPTIONS=()
SX_OPTIONS=()
NOISE=(--baud 115200 --bit-errors 0.0002 --drop 0.00005 --dup 0.00005 --garbage 0.00002)
case "$CASE" in
  noisy-*)
    make_file "$WORK/files/file_65536.bin" 65536
    SIZES=(65536)
    start_cable "${NOISE[@]}"
    ;;
  *) start_cable ;;
esac
case "$CASE" in
  to-rx-checksum) to_rx "to rx, checksum" --xmodem ;;
  to-rx-crc)      to_rx "to rx -c, CRC" --xmodem -c ;;
  to-rx-1k)       to_rx "to rx -c, 1K blocks" --xmodem-1k -c ;;
  to-rb)          to_rb "to rb, batch" "${BATCH[@]}" ;;
  to-rx-errors)
    # lrzsz damages every Nth byte it receives and NAKs the block (after a second of quiet):
    # ours sends it again
    SIZES=(65536)
    make_file "$WORK/files/file_65536.bin" 65536
    to_rx "to rx -c --errors 7000" --xmodem -c --errors 7000
    ;;
  to-rb-errors)
    make_file "$WORK/files/file_65536.bin" 65536
    RB_OPTIONS=(--errors 10000)
    to_rb "to rb --errors 10000" "$WORK/files/file_65536.bin" "$WORK/files/file_1025.bin"
    ;;
  from-sx-checksum) from_sx "from sx, checksum" --checksum ;;
  from-sx-crc)      from_sx "from sx, CRC" ;;
  from-sx-1k)       SX_OPTIONS=(-k); from_sx "from sx -k" ;;
  from-sb)          from_sb "from sb, batch" ;;
  from-sb-1k)       from_sb "from sb -k, batch" -k ;;
  from-sb-names)    from_sb_names ;;
  noisy-to-rx)      to_rx "noisy line, to rx -c" --xmodem -c ;;
  noisy-to-rb)      to_rb "noisy line, to rb" "$WORK/files/file_65536.bin" ;;
  noisy-from-sx)    from_sx "noisy line, from sx" ;;
  noisy-from-sb)
    rm -rf "$WORK/in" && mkdir -p "$WORK/in"
    lrzsz_peer "$WORK/files" sb -k file_65536.bin
    run_transfer "noisy line, from sb -k" \
      "$SIOXFER" receive "$OUT" --port "$WORK/a" --ymodem "$WORK/in" -- "${PEER[@]}" &&
      check_peer "noisy line, from sb -k" &&
      check_exact "$WORK/in/file_65536.bin" "$WORK/files/file_65536.bin" "noisy line, from sb -k"
    ;;
  *) echo "unknown case $CASE"; exit 2 ;;
esac
finish
