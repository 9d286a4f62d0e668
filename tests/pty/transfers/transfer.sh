#!/usr/bin/env bash
# Two copies of the toolkit exchange files over the virtual null-modem cable: one sioxfer
# sends on one end, another receives on the other end, and every file must arrive
# byte-identical (XMODEM: filled up to its block size with 0x1A).
#   transfer.sh SIOXFER NULLMODEM CASE
# CASE: xmodem-checksum | xmodem-crc | xmodem-1k | ymodem | noisy-xmodem | noisy-ymodem
set -euo pipefail
SIOXFER=$1 NULLMODEM=$2 CASE=$3
. "$(dirname "$0")/lib.sh"
OUT=$(sioxfer_output)

SIZES=(1 127 128 129 1024 1025 307200)
mkdir -p "$WORK/files" "$WORK/in"
for n in "${SIZES[@]}" 0; do make_file "$WORK/files/file_$n.bin" "$n"; done

# xmodem_round LABEL SENDER_PROTOCOL RECEIVER_OPTIONS...: each size as its own XMODEM transfer
xmodem_round() {
  local label=$1 protocol=$2; shift 2
  local n
  for n in "${SIZES[@]}"; do
    rm -f "$WORK/in/got.bin"
    run_transfer "$label $n" \
      "$SIOXFER" receive "$OUT" --port "$WORK/b" "$@" "$WORK/in/got.bin" -- \
      "$SIOXFER" send "$OUT" --port "$WORK/a" "$protocol" "$WORK/files/file_$n.bin" || continue
    check_padded "$WORK/in/got.bin" "$WORK/files/file_$n.bin" "$label $n"
  done
}

# ymodem_round LABEL FILE...: one batch, every file under its own name and exact length
ymodem_round() {
  local label=$1; shift
  rm -rf "$WORK/in" && mkdir -p "$WORK/in"
  run_transfer "$label batch" \
    "$SIOXFER" receive "$OUT" --port "$WORK/b" --ymodem "$WORK/in" -- \
    "$SIOXFER" send "$OUT" --port "$WORK/a" --ymodem "$@" || return 0
  local f
  for f in "$@"; do check_exact "$WORK/in/$(basename "$f")" "$f" "$label"; done
}

# The faults must really have happened for the noisy cases to mean anything.
check_flipped() {
  echo "the cable flipped a bit in $CABLE_FLIPPED bytes"
  [ "$CABLE_FLIPPED" -gt 0 ] || fail "the cable flipped no bits; the noisy case proved nothing"
}

case "$CASE" in
  xmodem-checksum) start_cable; xmodem_round "XMODEM checksum" --xmodem --xmodem --checksum ;;
  xmodem-crc)      start_cable; xmodem_round "XMODEM CRC" --xmodem --xmodem ;;
  xmodem-1k)       start_cable; xmodem_round "XMODEM-1K" --xmodem-1k --xmodem-1k ;;
  ymodem)
    start_cable
    ymodem_round "YMODEM" "$WORK"/files/file_{0,1,127,128,129,1024,1025,307200}.bin
    ;;
  noisy-xmodem|noisy-ymodem)
    # All four kinds of damage (flipped bits, lost, doubled and inserted bytes) at a few in
    # 100000 bytes each, anywhere: blocks, their numbers and checks, and the answers. The seed
    # is fresh each run and printed; CABLE_SEED=N replays it (the faults depend only on the
    # seed and the bytes).
    SIZES=(65536 40000)
    for n in "${SIZES[@]}"; do make_file "$WORK/files/file_$n.bin" "$n"; done
    start_cable --baud 921600 --bit-errors 0.00005 --drop 0.00002 --dup 0.00002 --garbage 0.00001
    if [ "$CASE" = noisy-xmodem ]; then
      xmodem_round "noisy XMODEM CRC" --xmodem --xmodem
      xmodem_round "noisy XMODEM checksum" --xmodem --xmodem --checksum
    else
      ymodem_round "noisy YMODEM" "$WORK"/files/file_{65536,40000}.bin
      ymodem_round "noisy YMODEM again" "$WORK"/files/file_{40000,65536}.bin
    fi
    stop_cable
    check_flipped
    ;;
  *) echo "unknown case $CASE"; exit 2 ;;
esac
finish
