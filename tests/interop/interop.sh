#!/usr/bin/env bash
# sioxfer against lrzsz over the virtual null-modem cable, in both directions. lrzsz runs behind
# socat (its stdio on a socket pair, socat on the cable's far end): lrzsz flushes its tty when it
# exits, and on a bare pty that would throw away its own last answer.
#   interop.sh SIOXFER NULLMODEM CASE
# CASE: to-rx-checksum | to-rx-crc | to-rx-1k | to-rb | to-rx-errors | to-rb-errors |
#       from-sx-checksum | from-sx-crc | from-sx-1k | from-sb | from-sb-1k | from-sb-names |
#       noisy-to-rx | noisy-to-rb | noisy-from-sx | noisy-from-sb |
#       zm-from-sz | zm-from-sz-auto | zm-to-rz | zm-ours | zm-escaped | zm-diagnose | zm-resume |
#       zm-hostile
# The noisy cases run over a cable that flips bits, loses, doubles and inserts bytes (a fresh
# seed each run, printed; CABLE_SEED=N replays it).
# Exits 77 (skipped) when lrzsz or socat is missing and cannot be installed.
set -euo pipefail
SIOXFER=$1 NULLMODEM=$2 CASE=$3
HERE=$(cd "$(dirname "$0")" && pwd)

have_tools() { command -v sx && command -v rx && command -v sb && command -v rb && command -v sz &&
               command -v rz && command -v socat; } >/dev/null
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

# ---- ZMODEM --------------------------------------------------------------------------------
# A batch of telling sizes (around the subpacket and 8 KiB, 1 MiB) and names with spaces, each
# with its own modification time, which must arrive with the file.
zm_batch() {
  rm -rf "$WORK/zm" && mkdir -p "$WORK/zm"
  local n i=0
  ZM_FILES=()
  for n in 0 1 1023 1024 1025 8191 8192 8193 1048576; do
    make_file "$WORK/zm/file $n.bin" "$n"
    ZM_FILES+=("$WORK/zm/file $n.bin")
  done
  cp "$WORK/files/file_307200.bin" "$WORK/zm/name with  spaces.bin"
  ZM_FILES+=("$WORK/zm/name with  spaces.bin")
  for f in "${ZM_FILES[@]}"; do touch -d "@$((1500000000 + i * 86400))" "$f"; i=$((i + 1)); done
}

# check_batch LABEL DIR: every file of the batch in DIR, identical, with its time.
check_batch() {
  local label=$1 dir=$2 f got
  for f in "${ZM_FILES[@]}"; do
    got="$dir/$(basename "$f")"
    check_exact "$got" "$f" "$label: $(basename "$f")"
    if [ -f "$got" ] && [ "$(stat -c %Y "$got")" != "$(stat -c %Y "$f")" ]; then
      fail "$label: $(basename "$f") has time $(stat -c %Y "$got"), sent $(stat -c %Y "$f")"
    fi
  done
}

zm_from_sz() {
  local label=$1; shift
  rm -rf "$WORK/in" && mkdir -p "$WORK/in"
  local names=() f
  for f in "${ZM_FILES[@]}"; do names+=("$(basename "$f")"); done
  lrzsz_peer "$WORK/zm" sz "${SZ_OPTIONS[@]}" "${names[@]}"
  run_transfer "$label" "$SIOXFER" receive "$OUT" --port "$WORK/a" "$@" "$WORK/in" --     "${PEER[@]}" || return 0
  check_peer "$label" || return 0
  check_batch "$label" "$WORK/in"
}

zm_to_rz() {
  local label=$1; shift
  rm -rf "$WORK/in" && mkdir -p "$WORK/in"
  lrzsz_peer "$WORK/in" rz "${RZ_OPTIONS[@]}"
  run_transfer "$label" "${PEER[@]}" --     "$SIOXFER" send "$OUT" --port "$WORK/a" --zmodem "$@" "${ZM_FILES[@]}" || return 0
  check_peer "$label" || return 0
  check_batch "$label" "$WORK/in"
}

zm_ours() {
  rm -rf "$WORK/in" && mkdir -p "$WORK/in"
  run_transfer "sioxfer to sioxfer, ZMODEM"     "$SIOXFER" receive "$OUT" --port "$WORK/b" --zmodem "$WORK/in" --     "$SIOXFER" send "$OUT" --port "$WORK/a" --zmodem "${ZM_FILES[@]}" || return 0
  check_batch "sioxfer to sioxfer, ZMODEM" "$WORK/in"
}

# sz or rz at the other end of an XMODEM/YMODEM transfer: one line that says so, within 2 s of
# the peer's start, whichever end starts first.
zm_diagnose() {
  local first side started took log
  for first in ours peer; do
    for side in receive send; do
      log="$WORK/diagnose.log"
      rm -rf "$WORK/in" && mkdir -p "$WORK/in"
      if [ "$side" = receive ]; then
        lrzsz_peer "$WORK/zm" sz "file 1.bin"
        OURS=("$SIOXFER" receive --port "$WORK/a" --ymodem "$WORK/in")
      else
        lrzsz_peer "$WORK/in" rz
        OURS=("$SIOXFER" send --port "$WORK/a" --ymodem "$WORK/zm/file 1.bin")
      fi
      local peer ours
      if [ "$first" = peer ]; then
        timeout 30 "${PEER[@]}" >/dev/null 2>&1 &
        peer=$!
        sleep 1
        started=$(date +%s.%N)
        timeout 30 "${OURS[@]}" >"$log" 2>&1 && rc=0 || rc=$?
      else
        timeout 30 "${OURS[@]}" >"$log" 2>&1 &
        ours=$!
        sleep 0.5
        started=$(date +%s.%N)
        timeout 30 "${PEER[@]}" >/dev/null 2>&1 &
        peer=$!
        wait "$ours" && rc=0 || rc=$?
      fi
      took=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
      wait "$peer" || true
      local want="the receiver runs ZMODEM (rz)"
      [ "$side" = receive ] && want="the sender runs ZMODEM (sz)"
      if [ "$rc" != 1 ] || ! grep -q "$want" "$log" || awk -v t="$took" 'BEGIN { exit !(t > 2) }'; then
        fail "sioxfer $side, $first first, against lrzsz's ZMODEM: exit $rc after ${took}s"
        show_log "sioxfer" "$log"
      else
        echo "ok   sioxfer $side against lrzsz's ZMODEM, $first first: said so in ${took}s"
      fi
      # the peer was told to stop: the next case starts on a quiet line
      stop_cable; start_cable
    done
  done
}

# received_size DIR NAME: how much of NAME has arrived (in our receiver's private folder, or
# as lrzsz writes it).
received_size() {
  local f
  for f in "$1"/.sioxfer-receiving-*/"$2" "$1/$2"; do
    [ -f "$f" ] && { stat -c %s "$f"; return; }
  done
  echo 0
}

# A transfer cut at 40 % (the cable stopped), then started again with resume; the file must
# complete identical and the bytes on the line after the restart be the rest only.
#   zm_resume SENDER RECEIVER   (ours | lrzsz each)
zm_resume() {
  local sender=$1 receiver=$2 label="resume, $1 to $2" size=262144 round
  local src="$WORK/zm/big file.bin"
  make_file "$src" "$size"
  touch -d @1600000000 "$src"
  rm -rf "$WORK/in" && mkdir -p "$WORK/in"
  for round in cut resume; do
    stop_cable; start_cable --baud 115200
    local rx tx rxpid
    if [ "$receiver" = ours ]; then
      rx=("$SIOXFER" receive -q --port "$WORK/b" --zmodem "$WORK/in")
      [ "$round" = resume ] && rx+=(--resume)
    else
      # rz removes what it received when it sees its line fail, unless unrestricted (-U); only
      # when socat's signal reaches it first is the file kept. -U keeps it every time.
      if [ "$round" = resume ]; then lrzsz_peer "$WORK/in" rz -r; else lrzsz_peer "$WORK/in" rz -U; fi
      rx=("${PEER[@]}")
    fi
    timeout 120 "${rx[@]}" >"$WORK/rx-$round.log" 2>&1 &
    rxpid=$!
    sleep 0.3
    if [ "$sender" = ours ]; then
      tx=("$SIOXFER" send -q --port "$WORK/a" --zmodem "$src")
    else
      { echo '#!/bin/sh'; printf 'cd %q && exec sz %q
' "$WORK/zm" "big file.bin"; } >"$WORK/sz.sh"
      chmod +x "$WORK/sz.sh"
      tx=(socat "OPEN:$WORK/a,raw,echo=0" "EXEC:$WORK/sz.sh")
    fi
    timeout 120 "${tx[@]}" >"$WORK/tx-$round.log" 2>&1 &
    local txpid=$! i
    if [ "$round" = cut ]; then
      for i in $(seq 1 600); do
        [ "$(received_size "$WORK/in" "big file.bin")" -ge $((size * 4 / 10)) ] && break
        sleep 0.05
      done
      stop_cable
    fi
    wait "$txpid" 2>/dev/null || true; wait "$rxpid" 2>/dev/null || true
    if [ "$round" = cut ]; then
      local kept
      kept=$(stat -c %s "$WORK/in/big file.bin.partial" "$WORK/in/big file.bin" 2>/dev/null | head -1 || true)
      echo "     $label: cut with ${kept:-0} of $size bytes kept"
      KEPT=${kept:-0}
    fi
  done
  stop_cable
  local crossed
  crossed=$(grep -E '^A->B:' "$WORK/cable.out" | sed -E 's/^A->B: ([0-9]+) bytes read.*/\1/')
  check_exact "$WORK/in/big file.bin" "$src" "$label" || return 0
  [ "$(stat -c %Y "$WORK/in/big file.bin")" = 1600000000 ] || fail "$label: time not kept"
  # the rest, ZDLE-escaped (about 2.7 % on random bytes), with the frames around it
  local rest=$((size - KEPT))
  if [ "$KEPT" -le 0 ] || [ "$crossed" -gt $((rest * 106 / 100 + 4096)) ]; then
    fail "$label: $crossed bytes crossed after the restart for the last $rest"
  else
    echo "ok   $label: $crossed bytes crossed after the restart for the last $rest"
  fi
}

# sz naming a path (--full-path) and a name that is a link in the receiving folder: the file
# arrives under its last part, the link is never followed (kept and the file skipped, or with
# --overwrite replaced itself), and nothing is written outside the folder.
zm_hostile() {
  local label f
  rm -rf "$WORK/in" "$WORK/outside" && mkdir -p "$WORK/in" "$WORK/outside"
  echo "outside" >"$WORK/outside/target"
  ln -s "$WORK/outside/target" "$WORK/in/file 1.bin"
  for rule in keep --overwrite; do
    label="sz --full-path, a link of the name, $rule"
    lrzsz_peer "$WORK/zm" sz --full-path "$WORK/zm/file 1.bin" "$WORK/zm/file 8191.bin"
    local opts=()
    [ "$rule" = --overwrite ] && opts=(--overwrite)
    timeout 60 "$SIOXFER" receive "$OUT" --port "$WORK/a" --zmodem "${opts[@]}" "$WORK/in" \
      >"$WORK/receiver.log" 2>&1 &
    local rpid=$!
    timeout 60 "${PEER[@]}" >/dev/null 2>&1 || true
    wait "$rpid" || true
    [ "$(cat "$WORK/outside/target")" = outside ] || fail "$label: the link's target was written"
    [ -z "$(ls "$WORK/outside" | grep -v '^target$')" ] || fail "$label: a file outside the folder"
    grep -q "the sender's name /.*file 8191.bin is stored as" "$WORK/receiver.log" ||
      fail "$label: the path sent was not reported"
    grep -q "exists; it is kept and the file skipped" "$WORK/receiver.log" || [ "$rule" != keep ] ||
      fail "$label: the skipped file was not reported"
    check_exact "$WORK/in/file 8191.bin" "$WORK/zm/file 8191.bin" "$label: the path's last part"
    if [ "$rule" = keep ]; then
      [ -L "$WORK/in/file 1.bin" ] || fail "$label: the link was replaced without --overwrite"
    else
      [ ! -L "$WORK/in/file 1.bin" ] || fail "$label: the link is still there"
      check_exact "$WORK/in/file 1.bin" "$WORK/zm/file 1.bin" "$label: replaced the link itself"
    fi
    rm -f "$WORK/in/file 8191.bin"
  done
}

BATCH=("$WORK"/files/file_{0,1,127,128,129,1024,1025,307200}.bin)
SZ_OPTIONS=()
RZ_OPTIONS=()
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
  zm-from-sz)      zm_batch; zm_from_sz "from sz, ZMODEM" --zmodem ;;
  zm-from-sz-auto) zm_batch; zm_from_sz "from sz, no protocol option" ;;
  zm-to-rz)        zm_batch; zm_to_rz "to rz, ZMODEM" ;;
  zm-ours)         zm_batch; zm_ours ;;
  zm-escaped)
    zm_batch
    SZ_OPTIONS=(-e); zm_from_sz "from sz -e (every control character escaped)" --zmodem
    zm_to_rz "to rz, --escape-control" --escape-control
    RZ_OPTIONS=(-e); zm_to_rz "to rz -e (receiver asks for escaping)"
    ;;
  zm-diagnose)     zm_batch; zm_diagnose ;;
  zm-hostile)      zm_batch; zm_hostile ;;
  zm-resume)
    zm_batch
    zm_resume ours ours; zm_resume lrzsz ours; zm_resume ours lrzsz
    ;;
  *) echo "unknown case $CASE"; exit 2 ;;
esac
finish
