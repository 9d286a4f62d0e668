#!/usr/bin/env bash
# A sender whose application steps the driver once a second, or once every three seconds,
# against sioxfer receiving: the file arrives identical with no NAK, the held-back check of
# the file's first block (block 0 of YMODEM, block 1 of XMODEM) included.
#   slow_sender.sh SIOXFER NULLMODEM SLOW_SENDER
set -euo pipefail
SIOXFER=$1 NULLMODEM=$2 SLOW_SENDER=$3
. "$(dirname "$0")/lib.sh"

make_file "$WORK/f.bin" 2100
start_cable --baud 115200
export OVIK_COM9=$WORK/a  # the slow sender's port: COM9, number 8

# slow_round LABEL STEP_MS BATCH RECEIVER_ARGS...
slow_round() {
  local label=$1 step=$2 batch=$3; shift 3
  rm -rf "$WORK/in" && mkdir -p "$WORK/in"
  TRANSFER_LIMIT=150 run_transfer "$label" \
    "$SIOXFER" receive --baud 115200 --port "$WORK/b" "$@" -- \
    "$SLOW_SENDER" 8 "$WORK/f.bin" "$batch" "$step" 115200 || return 0
  local naks
  naks=$(grep -o '[0-9]* NAKs\?' "$WORK/receiver.log" | head -1)
  if [ "$naks" != "0 NAKs" ]; then
    fail "$label: the receiver counted ${naks:-no NAK count}"; show_log receiver "$WORK/receiver.log"
  fi
  if grep -q 'NAKed\|early' "$WORK/sender.log"; then
    fail "$label: the sender sent a block again"; show_log sender "$WORK/sender.log"
  fi
  echo "     $label: $(tail -1 "$WORK/sender.log"); receiver: $naks"
}

slow_round "YMODEM, a step every 3 s" 3000 1 --ymodem "$WORK/in"
check_exact "$WORK/in/f.bin" "$WORK/f.bin" "YMODEM, a step every 3 s"
slow_round "XMODEM, a step every second" 1000 0 --xmodem "$WORK/in/got.bin"
check_padded "$WORK/in/got.bin" "$WORK/f.bin" "XMODEM, a step every second"
finish
