#!/usr/bin/env bash
# ZMODEM beside lrzsz's own sz -> rz and our YMODEM-1K: one file of pseudo-random bytes over
# the paced virtual cable at each rate, one transfer each, in one run (the ZMODEM rows of the
# speed figures; bench/xfer_bench measures XMODEM and YMODEM with their processor time). Efficiency is the line's
# time for the file's bytes (ten bits a byte) divided by the elapsed time, so protocols with
# different framing compare on what they deliver.
#   bench/zmodem_bench.sh SIOXFER NULLMODEM [RATES] [SIZE] [TOOLS]
# (defaults "115200 921600", 1048576, "zmodem sz-rz ymodem-1k")
set -uo pipefail
SIOXFER=$(readlink -f "$1"); CABLE=$(readlink -f "$2")
RATES=(${3:-115200 921600}); SIZE=${4:-1048576}; TOOLS=(${5:-zmodem sz-rz ymodem-1k})
WORK=$(mktemp -d /tmp/zmodem-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
head -c "$SIZE" /dev/urandom >"$WORK/file.bin"
# lrzsz behind socat (it flushes its tty as it exits), each from a script in its folder
printf '#!/bin/sh\ncd %q && exec rz\n' "$WORK/rx" >"$WORK/rz.sh"
printf '#!/bin/sh\ncd %q && exec sz file.bin\n' "$WORK" >"$WORK/sz.sh"
chmod +x "$WORK/rz.sh" "$WORK/sz.sh"
printf '%-8s %-22s %9s %11s\n' rate tool seconds efficiency
for rate in "${RATES[@]}"; do
  for tool in "${TOOLS[@]}"; do
    rm -rf "$WORK/rx" && mkdir -p "$WORK/rx"
    "$CABLE" "$WORK/a" "$WORK/b" --baud "$rate" >"$WORK/cable.log" 2>&1 &
    cable=$!
    for _ in $(seq 100); do grep -q ready "$WORK/cable.log" && break; sleep 0.05; done
    case $tool in
      zmodem) rx=("$SIOXFER" receive -q --zmodem --port "$WORK/b" "$WORK/rx")
              tx=("$SIOXFER" send -q --zmodem --port "$WORK/a" "$WORK/file.bin") ;;
      ymodem-1k) rx=("$SIOXFER" receive -q --ymodem --port "$WORK/b" "$WORK/rx")
                 tx=("$SIOXFER" send -q --ymodem --port "$WORK/a" "$WORK/file.bin") ;;
      sz-rz) rx=(socat "OPEN:$WORK/b,raw,echo=0" "EXEC:$WORK/rz.sh")
             tx=(socat "OPEN:$WORK/a,raw,echo=0" "EXEC:$WORK/sz.sh") ;;
    esac
    # As bench/xfer_bench does: the sender first, listening when the receiver's first start
    # character or ZRINIT comes; the clock starts with the receiver and stops when both ended.
    timeout 600 "${tx[@]}" >/dev/null 2>&1 &
    tpid=$!
    sleep 0.3
    start=$(date +%s.%N)
    timeout 600 "${rx[@]}" >/dev/null 2>&1
    wait "$tpid"
    end=$(date +%s.%N)
    kill "$cable"; wait "$cable" 2>/dev/null
    if cmp -s "$WORK/file.bin" "$WORK/rx/file.bin"; then
      awk -v r="$rate" -v t="$tool" -v a="$start" -v b="$end" -v n="$SIZE" \
        'BEGIN { s = b - a; printf "%-8s %-22s %9.2f %10.1f%%\n", r, t, s, 100 * n * 10 / r / s }'
    else
      printf '%-8s %-22s %9s %11s\n' "$rate" "$tool" failed -
    fi
  done
done
