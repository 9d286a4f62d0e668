#!/usr/bin/env bash
# ZMODEM over a bad line, beside lrzsz's sz and rz: line_soak.sh with its zmodem mode, at the
# README's noise and twice it, 64 KiB, every pairing on the same seeds; then each pairing's
# median time. Without --full a sample (two seeds, the README's noise).
#   zmodem_soak.sh SIOXFER NULLMODEM [WORK_DIR] [--full]
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
FULL=0
for arg in "${@:3}"; do [ "$arg" = --full ] && FULL=1; done
if [ "$FULL" = 1 ]; then
  export LSOAK_SEEDS=${LSOAK_SEEDS:-10} LSOAK_SCALES=${LSOAK_SCALES:-1 2}
else
  export LSOAK_SEEDS=${LSOAK_SEEDS:-2} LSOAK_SCALES=${LSOAK_SCALES:-1}
fi
export LSOAK_MODES=zmodem LSOAK_SIZES=${LSOAK_SIZES:-65536}
WORK=
for arg in "${@:3}"; do [ "$arg" != --full ] && WORK=$arg; done
[ -n "$WORK" ] || WORK=$(mktemp -d /tmp/toolkit-zmodem-soak-XXXXXX)
# line_soak.sh's own --full would take its own sizes and seeds: the sample's settings go by
# the environment above.
bash "$HERE/line_soak.sh" "$1" "$2" "$WORK"
rc=$?
echo
echo "median seconds of the identical transfers (noise pair median):"
# (plain awk has no sort: the times come sorted by key and value)
awk '$6 == "identical" { print "x" $3, $5, $10 }' "$WORK/results.txt" | sort -k1,1 -k2,2 -k3,3n |
  awk '{ k = $1 " " $2; if (k != last && last != "") report(); if (k != last) { n = 0; last = k }
         v[++n] = $3 }
       function report() { m = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
                           printf "  %s %s (%d runs)\n", last, m, n }
       END { if (last != "") report() }'
exit $rc
