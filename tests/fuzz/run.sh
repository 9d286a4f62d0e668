#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, address and undefined-behaviour sanitizers)
# into BUILD_DIR and runs each for a bounded time over its seed corpus, all at once.
# Fails when a target finds a crash, a leak, a failed check or a hang, and prints the input
# that reproduces it.
#
#   tests/fuzz/run.sh BUILD_DIR        FUZZ_SECONDS=N sets the time per target (default 60)
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:?usage: run.sh BUILD_DIR}
mkdir -p "$BUILD"
BUILD=$(cd "$BUILD" && pwd)  # the targets change directory: every path must be absolute
SECONDS_EACH=${FUZZ_SECONDS:-60}
TARGETS=(xy_receive_fuzz xy_send_fuzz xy_header_fuzz asc_fuzz rfc2217_fuzz line_trace_fuzz zm_fuzz)

gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOOLKIT_SANITIZE=ON -DTOOLKIT_FUZZ=ON -DTOOLKIT_TESTS=OFF >/dev/null || exit 1
cmake --build "$BUILD" --target fuzz_targets -j "$(nproc)" >/dev/null || {
  cmake --build "$BUILD" --target fuzz_targets 2>&1 | tail -40
  exit 1
}

BIN=$BUILD/tests/fuzz
declare -A pids
for t in "${TARGETS[@]}"; do
  work=$BUILD/corpus/$t
  art=$BUILD/artifacts/$t
  rm -rf "$art"
  mkdir -p "$work" "$art"
  # New inputs go to the build's corpus; the seeds in the tree are only read.
  "$BIN/$t" -max_total_time="$SECONDS_EACH" -timeout=25 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$art/" "$work" "$ROOT/tests/fuzz/corpus/$t" \
    >"$BUILD/$t.log" 2>&1 &
  pids[$t]=$!
done

failed=0
printf '\n%-16s %8s %10s %8s %8s\n' target seconds inputs corpus edges
for t in "${TARGETS[@]}"; do
  wait "${pids[$t]}"
  rc=$?
  log=$BUILD/$t.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$done_line")
  printf '%-16s %8s %10s %8s %8s\n' "$t" "$SECONDS_EACH" "${runs:-?}" "${corp:-?}" "${cov:-?}"
  artifacts=$(find "$BUILD/artifacts/$t" -type f | sort)
  if [ $rc -ne 0 ] || [ -n "$artifacts" ]; then
    failed=1
    echo "--- $t FAILED (exit $rc); end of its log:"
    grep -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse|INITED)' "$log" | tail -60
    for a in $artifacts; do
      echo "--- reproducer $a ($(stat -c %s "$a") bytes), base64:"
      base64 -w 76 "$a" | head -40
      echo "--- run it again with: $BIN/$t $a"
    done
  fi
done
exit $failed
