#!/usr/bin/env bash
# The end of a YMODEM batch: a receiver that acknowledged every file and then cancels instead of
# answering the closing block has every file, so sioxfer's send ends with status 0 and a warning
# line; a receiver that cancels in a file's data, or before a later file of the batch, gets a
# failed send.
#   batch_end.sh SIOXFER NULLMODEM
. "$(dirname "$0")/lib.sh"
command -v python3 >/dev/null || { echo "SKIPPED: python3 is needed"; exit 77; }
PEER=$(dirname "$0")/ymodem_peer.py

mkdir -p "$WORK/in" "$WORK/out"
head -c 3000 /dev/urandom >"$WORK/in/data.bin"

step "every file acknowledged, the closing block cancelled: success with a warning"
start_cable
run_bg peer python3 "$PEER" "$B" "$WORK/out" --cancel-at closing
expect 0 closing "$SIOXFER" send --ymodem --port "$A" "$WORK/in/data.bin"
says closing "data.bin (3000 bytes)"
says closing "warning: every file was delivered and acknowledged, but the receiver did not confirm the end of the batch"
wait_bg peer
[ "$BG_RC" = 0 ] || { cat "$WORK/peer.err" >&2; fail "the peer ended with $BG_RC"; }
cmp -s "$WORK/in/data.bin" "$WORK/out/data.bin" || fail "the peer's file differs"

step "a cancel in the data: a failed send, no warning"
start_cable
run_bg peer2 python3 "$PEER" "$B" "$WORK/out" --cancel-at data
expect 1 data "$SIOXFER" send --ymodem --port "$A" "$WORK/in/data.bin"
says data "failed"
! grep -q "warning" "$WORK/data.err" || fail "a cancel in the data was reported as delivered"
wait_bg peer2

step "two files, a cancel where the second's header goes: a failed send"
start_cable
head -c 500 /dev/urandom >"$WORK/in/second.bin"
run_bg peer3 python3 "$PEER" "$B" "$WORK/out" --cancel-at closing
expect 1 second "$SIOXFER" send --ymodem --port "$A" "$WORK/in/data.bin" "$WORK/in/second.bin"
says second "sending $WORK/in/second.bin over"
! grep -q "warning" "$WORK/second.err" || fail "an undelivered second file was reported as delivered"
wait_bg peer3
echo "all checks passed"
