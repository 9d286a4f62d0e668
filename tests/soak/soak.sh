#!/usr/bin/env bash
# Soak: many small transfers between two sioxfer processes over a virtual null-modem cable that
# flips bits, drops and duplicates bytes and inserts bursts of garbage. Each transfer gets a
# cable of its own with a seed of its own (printed), so that one can be replayed. For each it
# records: identical, or failed with which exit status and result code. It fails when a
# transfer in CRC mode reports success with a file that differs, or when a failed CRC transfer
# kept anything but a true beginning of the file. What checksum mode and ASCII show is reported.
#
#   soak.sh SIOXFER NULLMODEM [WORK_DIR]
# Environment: SOAK_TRANSFERS (default 280), SOAK_SECONDS (time budget, default 270),
# SOAK_LANES (transfers at once, default 8), SOAK_SEED (default: from the clock),
# SOAK_BIT_ERRORS, SOAK_DROP, SOAK_DUP, SOAK_GARBAGE (per-byte rates), SOAK_MAX_SIZE, and
# SOAK_MODES (a subset of the modes below, space-separated).
set -uo pipefail
SIOXFER=${1:?usage: soak.sh SIOXFER NULLMODEM [WORK_DIR]}
CABLE=${2:?usage: soak.sh SIOXFER NULLMODEM [WORK_DIR]}
WORK=${3:-$(mktemp -d /tmp/toolkit-soak-XXXXXX)}
TRANSFERS=${SOAK_TRANSFERS:-280}
BUDGET=${SOAK_SECONDS:-270}
LANES=${SOAK_LANES:-8}
# Fresh seeds each run, printed: SOAK_SEED=N replays a run.
SEED=${SOAK_SEED:-random}
[ "$SEED" = random ] && SEED=$(( $(date +%s) % 100000 * 1000 ))
BIT_ERRORS=${SOAK_BIT_ERRORS:-0.0002}
DROP=${SOAK_DROP:-0.00005}
DUP=${SOAK_DUP:-0.00005}
GARBAGE=${SOAK_GARBAGE:-0.00002}
MAX_SIZE=${SOAK_MAX_SIZE:-4096}
MODES=(${SOAK_MODES:-ymodem-crc ymodem-sum xmodem-crc xmodem-sum xmodem1k-crc xmodem1k-sum ascii})

mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
RESULTS=$WORK/results
rm -rf "$RESULTS" "$WORK"/t[0-9]*
mkdir -p "$RESULTS"
echo "soak: $TRANSFERS transfers in $LANES lanes, at most ${BUDGET}s; noise per byte: bit errors" \
  "$BIT_ERRORS, drop $DROP, dup $DUP, garbage $GARBAGE; seeds $SEED + transfer number"
echo "soak: work directory $WORK (transfers that were not identical are kept there)"

# The received file against the source: XMODEM pads the last block with 0x1A to 128 bytes.
# Prints "identical", "prefix" (a true beginning of the file, or nothing) or "differs".
compare() {
  local src=$1 got=$2 padded=$3
  [ -f "$got" ] || { echo prefix; return; }
  local want=$src
  if [ "$padded" = 1 ]; then
    want=$got.want
    cp "$src" "$want"
    local size pad
    size=$(stat -c %s "$src")
    pad=$(( (128 - size % 128) % 128 ))
    head -c "$pad" /dev/zero | tr '\0' '\032' >>"$want"
  fi
  if cmp -s "$want" "$got"; then echo identical
  elif [ "$(stat -c %s "$got")" -eq 0 ] || cmp -s -n "$(stat -c %s "$got")" "$want" "$got" &&
       [ "$(stat -c %s "$got")" -lt "$(stat -c %s "$want")" ]; then echo prefix
  else echo differs
  fi
}

# The code in sioxfer's failure line, such as "-313 XY_TIMED_OUT", or "-" when there is none.
code_of() {
  local line
  line=$(grep -m1 -o 'failed: -\?[0-9]* ([A-Z_0-9]*' "$1" 2>/dev/null | sed 's/failed: //; s/ (/ /')
  echo "${line:--}" | tr ' ' ':'
}

run_one() {
  local i=$1 mode=${MODES[$(( $1 % ${#MODES[@]} ))]} seed=$(( SEED + $1 ))
  local dir=$WORK/t$i
  rm -rf "$dir"
  mkdir -p "$dir/rx"
  RANDOM=$seed
  local size=$(( (RANDOM * 32768 + RANDOM) % MAX_SIZE + 1 ))
  local proto=() rxopts=() padded=0 src=$dir/src.bin got
  case $mode in
    ymodem-*) proto=(--ymodem); got=$dir/rx/src.bin ;;
    xmodem1k-*) proto=(--xmodem-1k); got=$dir/rx.bin; padded=1 ;;
    xmodem-*) proto=(--xmodem); got=$dir/rx.bin; padded=1 ;;
    ascii) proto=(--ascii); got=$dir/rx.txt ;;
  esac
  [[ $mode == *-sum ]] && rxopts=(--checksum)
  if [ "$mode" = ascii ]; then
    src=$dir/src.txt
    LC_ALL=C tr -dc 'A-Za-z0-9 .,;\n' </dev/urandom | head -c "$size" >"$src"
    rxopts=(--end-char 26 --quiet-wait 2 --first-wait 10)
  else
    head -c "$size" /dev/urandom >"$src"
  fi
  local target=$dir/rx
  [ "$mode" = ascii ] || [ "$padded" = 1 ] && target=$got

  "$CABLE" "$dir/a" "$dir/b" --seed "$seed" --bit-errors "$BIT_ERRORS" --drop "$DROP" \
    --dup "$DUP" --garbage "$GARBAGE" >"$dir/cable.log" 2>&1 &
  local cable=$!
  for _ in $(seq 1 250); do grep -q ready "$dir/cable.log" 2>/dev/null && break; sleep 0.02; done
  local start=$SECONDS
  timeout --foreground -k 5 120 "$SIOXFER" receive "${proto[@]}" "${rxopts[@]}" --port "$dir/b" "$target" \
    >"$dir/rx.log" 2>&1 &
  local receiver=$!
  # The receiver has its port open once it says that it waits; an ASCII receiver then clears
  # the line at its first step, so its sender starts a little later.
  for _ in $(seq 1 250); do grep -q Waiting "$dir/rx.log" 2>/dev/null && break; sleep 0.02; done
  local txopts=()
  if [ "$mode" = ascii ]; then txopts=(--end-char 26); sleep 0.3; fi
  timeout --foreground -k 5 120 "$SIOXFER" send -q "${proto[@]}" "${txopts[@]}" --port "$dir/a" "$src" \
    >"$dir/tx.log" 2>&1
  local txrc=$?
  wait "$receiver"
  local rxrc=$?
  kill "$cable" 2>/dev/null
  wait "$cable" 2>/dev/null
  local cmp outcome
  cmp=$(compare "$src" "$got" "$padded")
  if [ $rxrc -eq 0 ] && [ "$cmp" = identical ]; then outcome=identical
  elif [ $rxrc -eq 0 ]; then outcome=success-but-differs
  elif [ "$cmp" = differs ]; then outcome=failed-kept-wrong-data
  else outcome=failed
  fi
  echo "$i $mode $seed $size $outcome $rxrc $(code_of "$dir/rx.log") $txrc $(code_of "$dir/tx.log")" \
    "$(( SECONDS - start ))" >>"$RESULTS/lane$(( i % LANES ))"
  [ "$outcome" = identical ] && rm -rf "$dir"
}

lane() {
  local k=$1 i
  for (( i = k; i < TRANSFERS; i += LANES )); do
    if [ $(( SECONDS - T0 )) -ge "$BUDGET" ]; then
      echo "$i skipped" >>"$RESULTS/skipped$k"
      continue
    fi
    run_one "$i"
  done
}

T0=$SECONDS
pids=()
for (( k = 0; k < LANES; k++ )); do lane "$k" & pids+=($!); done
wait "${pids[@]}"
ELAPSED=$(( SECONDS - T0 ))

cat "$RESULTS"/lane* 2>/dev/null | sort -n >"$WORK/results.txt"
skipped=$(cat "$RESULTS"/skipped* 2>/dev/null | wc -l)
tried=$(wc -l <"$WORK/results.txt")

echo
printf '%-13s %6s %10s %7s %10s %14s\n' mode tried identical failed "ok-differs" "failed-wrong"
for m in "${MODES[@]}"; do
  awk -v m="$m" '$2 == m { t++; c[$5]++ }
    END { printf "%-13s %6d %10d %7d %10d %14d\n", m, t, c["identical"], c["failed"],
          c["success-but-differs"], c["failed-kept-wrong-data"] }' "$WORK/results.txt"
done
awk '{ t++; c[$5]++ } END { printf "%-13s %6d %10d %7d %10d %14d\n", "all", t, c["identical"],
     c["failed"], c["success-but-differs"], c["failed-kept-wrong-data"] }' "$WORK/results.txt"
echo
echo "failed transfers by the receiver's result (exit status, code):"
awk '$5 != "identical" && $6 != 0 { n[$2 " rx exit " $6 " " $7]++ } END { for (k in n) print "  " n[k] "x " k }' \
  "$WORK/results.txt" | sort -k2
echo "the sender's result in those transfers:"
awk '$5 != "identical" && $6 != 0 { n["tx exit " $8 " " $9]++ } END { for (k in n) print "  " n[k] "x " k }' \
  "$WORK/results.txt" | sort -k2
echo "soak: $tried transfers in ${ELAPSED}s ($skipped not started within the time budget)"

# CRC mode must never report success with a differing file, nor keep wrong data on failure.
bad=$(awk '($2 ~ /-crc$/) && ($5 == "success-but-differs" || $5 == "failed-kept-wrong-data")' \
  "$WORK/results.txt")
if [ -n "$bad" ]; then
  echo "FAILED: CRC transfers with silent corruption (number mode seed size outcome rx code tx code s):"
  echo "$bad"
  exit 1
fi
[ "$tried" -gt 0 ] || { echo "FAILED: no transfer ran"; exit 1; }
echo "no silent corruption in CRC mode"
