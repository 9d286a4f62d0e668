#!/usr/bin/env bash
# Soak of XMODEM and YMODEM over a bad line: whole files (64 KiB, and 1 MiB in the full run)
# over the virtual cable at 115200 bit/s with all four kinds of damage (flipped bits, lost
# bytes, doubled bytes, bursts of garbage), between every pairing of our sioxfer and lrzsz
# (ours to ours, lrzsz to ours, ours to lrzsz, and lrzsz to lrzsz as the yardstick). Every
# pairing of one case runs on the same cable seed and the same file, so their rates compare.
# The seeds are fresh each run (from the clock) and printed; LSOAK_SEED=N replays a run.
#
# It fails when our receiver reports success with a file that differs, or fails keeping
# anything but a true beginning of the file. The rates are reported,
# with each case that lrzsz's own pairing completed and a pairing with ours did not.
#
#   line_soak.sh SIOXFER NULLMODEM [WORK_DIR] [--full] [--parallel N] [--report]
# --report: no transfers, only the summary of the results already in WORK_DIR.
# --full: the whole soak: 64 KiB in both modes at the README's noise (20 seeds), twice and five
# times that (10 seeds), and 1 MiB YMODEM-1K on a clean cable and at the README's noise (3
# seeds), for the time a file takes. Without it a sample of about a minute and a half (64 KiB,
# two seeds, the README's noise).
# --parallel N: N independent cables (and transfers) at once (default 8; LSOAK_LANES).
# Environment: LSOAK_SEED, LSOAK_SEEDS (seeds per case), LSOAK_SIZES, LSOAK_SCALES (noise
# multipliers), LSOAK_MODES (ymodem-1k xmodem-crc; zmodem too): any of these replaces the plan
# with that one case; LSOAK_PAIRS, LSOAK_LANES, LSOAK_BAUD, LSOAK_LIMIT (seconds per transfer).
set -uo pipefail
SIOXFER=${1:?usage: line_soak.sh SIOXFER NULLMODEM [WORK_DIR] [--full]}
CABLE=${2:?usage: line_soak.sh SIOXFER NULLMODEM [WORK_DIR] [--full]}
WORK=
FULL=0
REPORT=0
LANES=${LSOAK_LANES:-8}
args=("${@:3}")
for (( i = 0; i < ${#args[@]}; i++ )); do
  case ${args[$i]} in
    --full) FULL=1 ;;
    --report) REPORT=1 ;;
    --parallel) i=$((i + 1)); LANES=${args[$i]:?--parallel needs a number} ;;
    --parallel=*) LANES=${args[$i]#--parallel=} ;;
    *) WORK=${args[$i]} ;;
  esac
done
[ -n "$WORK" ] || WORK=$(mktemp -d /tmp/toolkit-line-soak-XXXXXX)
SIOXFER=$(cd "$(dirname "$SIOXFER")" && pwd)/$(basename "$SIOXFER")
CABLE=$(cd "$(dirname "$CABLE")" && pwd)/$(basename "$CABLE")

for tool in sb rb sx rx sz rz socat; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: lrzsz (sb rb sx rx sz rz) and socat are needed"; exit 77; }
done

# The plan: cases of "size|noise scales|modes|seeds".
if [ -n "${LSOAK_SIZES:-}${LSOAK_SCALES:-}${LSOAK_MODES:-}${LSOAK_SEEDS:-}" ]; then
  PLAN=("${LSOAK_SIZES:-65536}|${LSOAK_SCALES:-1}|${LSOAK_MODES:-ymodem-1k xmodem-crc}|${LSOAK_SEEDS:-2}")
elif [ "$FULL" = 1 ]; then
  PLAN=("65536|1|ymodem-1k xmodem-crc|20" "65536|2 5|ymodem-1k xmodem-crc|10"
        "1048576|0 1|ymodem-1k|3")
else
  PLAN=("65536|1|ymodem-1k xmodem-crc|2")
fi
PAIRS=(${LSOAK_PAIRS:-ours-ours lrzsz-ours ours-lrzsz lrzsz-lrzsz})
BAUD=${LSOAK_BAUD:-115200}
SEED=${LSOAK_SEED:-$(( $(date +%s) % 1000000 * 1000 ))}
# The README's soak noise, per byte: flipped bits, lost, doubled, bursts of garbage.
BASE_NOISE=(0.0002 0.00005 0.00005 0.00002)

mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
if [ "$REPORT" = 0 ]; then
rm -rf "$WORK"/c* "$WORK/results" "$WORK/files"
mkdir -p "$WORK/results" "$WORK/files"
echo "line soak: cases (size|noise|modes|seeds) ${PLAN[*]}; pairs ${PAIRS[*]}," \
  "$BAUD bit/s, $LANES at once"
echo "line soak: base seed $SEED (LSOAK_SEED=$SEED replays this run); work directory $WORK"

scaled() { awk -v r="$1" -v k="$2" 'BEGIN { printf "%.6g", r * k }'; }

# lrzsz_end DIR SCRIPT LINK COMMAND...: runs lrzsz in DIR on LINK behind socat (lrzsz flushes
# its tty as it exits, which on a bare pseudo-terminal throws its own last answer away).
# The exit status goes to SCRIPT.rc.
lrzsz_end() {
  local dir=$1 script=$2 link=$3; shift 3
  {
    echo '#!/bin/sh'
    printf 'cd %q || exit 1\n' "$dir"
    printf '%q ' "$@"; echo '2>/dev/null'
    printf 'echo $? > %q\n' "$script.rc"
  } >"$script"
  chmod +x "$script"
  socat "OPEN:$link,raw,echo=0" "EXEC:$script"
}

# One transfer. Writes: case seed size scale mode pair outcome rx-status tx-status seconds.
run_one() {
  local size=$1 scale=$2 mode=$3 pair=$4 seed=$5
  local dir=$WORK/c$seed-$size-$scale-$mode-$pair
  rm -rf "$dir"; mkdir -p "$dir/files" "$dir/rx"
  local src=$dir/files/src.bin
  cp "$WORK/files/$seed-$size" "$src"  # the same file for every pairing of the case
  local sender=${pair%-*} receiver=${pair#*-} got
  local bits drop dup garbage
  bits=$(scaled "${BASE_NOISE[0]}" "$scale"); drop=$(scaled "${BASE_NOISE[1]}" "$scale")
  dup=$(scaled "${BASE_NOISE[2]}" "$scale"); garbage=$(scaled "${BASE_NOISE[3]}" "$scale")
  "$CABLE" "$dir/a" "$dir/b" --baud "$BAUD" --seed "$seed" --bit-errors "$bits" --drop "$drop" \
    --dup "$dup" --garbage "$garbage" >"$dir/cable.log" 2>&1 &
  local cable=$!
  for _ in $(seq 1 250); do grep -q ready "$dir/cable.log" 2>/dev/null && break; sleep 0.02; done
  # A noisy line costs about a second and a half per damaged block: at the base noise a file
  # takes some ten times its clean time.
  local limit=${LSOAK_LIMIT:-$(( size / 1000 + 200 ))}
  local start rpid
  start=$(date +%s.%N)
  case $mode-$receiver in
    ymodem-1k-ours) got=$dir/rx/src.bin
      timeout --foreground -k 5 "$limit" "$SIOXFER" receive --ymodem --baud "$BAUD" --port "$dir/b" "$dir/rx" >"$dir/rx.log" 2>&1 & ;;
    xmodem-crc-ours) got=$dir/rx/got.bin
      timeout --foreground -k 5 "$limit" "$SIOXFER" receive --xmodem --baud "$BAUD" --port "$dir/b" "$got" >"$dir/rx.log" 2>&1 & ;;
    ymodem-1k-lrzsz) got=$dir/rx/src.bin
      timeout --foreground -k 5 "$limit" bash -c "$(declare -f lrzsz_end); lrzsz_end '$dir/rx' '$dir/rx.sh' '$dir/b' rb" \
        >"$dir/rx.log" 2>&1 & ;;
    xmodem-crc-lrzsz) got=$dir/rx/got.bin
      timeout --foreground -k 5 "$limit" bash -c "$(declare -f lrzsz_end); lrzsz_end '$dir/rx' '$dir/rx.sh' '$dir/b' rx -c got.bin" \
        >"$dir/rx.log" 2>&1 & ;;
    zmodem-ours) got=$dir/rx/src.bin
      timeout --foreground -k 5 "$limit" "$SIOXFER" receive --zmodem --baud "$BAUD" --port "$dir/b" "$dir/rx" >"$dir/rx.log" 2>&1 & ;;
    zmodem-lrzsz) got=$dir/rx/src.bin
      timeout --foreground -k 5 "$limit" bash -c "$(declare -f lrzsz_end); lrzsz_end '$dir/rx' '$dir/rx.sh' '$dir/b' rz" \
        >"$dir/rx.log" 2>&1 & ;;
  esac
  rpid=$!
  if [ "$receiver" = ours ]; then
    for _ in $(seq 1 250); do grep -q Waiting "$dir/rx.log" 2>/dev/null && break; sleep 0.02; done
  else
    sleep 0.3
  fi
  local txrc=0 rxrc=0
  case $mode-$sender in
    ymodem-1k-ours) timeout --foreground -k 5 "$limit" "$SIOXFER" send -q --ymodem --baud "$BAUD" --port "$dir/a" "$src" >"$dir/tx.log" 2>&1 || txrc=$? ;;
    xmodem-crc-ours) timeout --foreground -k 5 "$limit" "$SIOXFER" send -q --xmodem --baud "$BAUD" --port "$dir/a" "$src" >"$dir/tx.log" 2>&1 || txrc=$? ;;
    ymodem-1k-lrzsz) timeout --foreground -k 5 "$limit" bash -c "$(declare -f lrzsz_end); lrzsz_end '$dir/files' '$dir/tx.sh' '$dir/a' sb -k src.bin" \
        >"$dir/tx.log" 2>&1 || txrc=$? ;;
    xmodem-crc-lrzsz) timeout --foreground -k 5 "$limit" bash -c "$(declare -f lrzsz_end); lrzsz_end '$dir/files' '$dir/tx.sh' '$dir/a' sx src.bin" \
        >"$dir/tx.log" 2>&1 || txrc=$? ;;
    zmodem-ours) timeout --foreground -k 5 "$limit" "$SIOXFER" send -q --zmodem --baud "$BAUD" --port "$dir/a" "$src" >"$dir/tx.log" 2>&1 || txrc=$? ;;
    zmodem-lrzsz) timeout --foreground -k 5 "$limit" bash -c "$(declare -f lrzsz_end); lrzsz_end '$dir/files' '$dir/tx.sh' '$dir/a' sz src.bin" \
        >"$dir/tx.log" 2>&1 || txrc=$? ;;
  esac
  [ "$sender" = lrzsz ] && txrc=$(cat "$dir/tx.sh.rc" 2>/dev/null || echo 124)
  # Once the sender has ended the receiver has a while to see it, not the whole limit.
  for _ in $(seq 1 900); do kill -0 "$rpid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$rpid" 2>/dev/null && kill -TERM "$rpid" 2>/dev/null
  wait "$rpid" || rxrc=$?
  [ "$receiver" = lrzsz ] && rxrc=$(cat "$dir/rx.sh.rc" 2>/dev/null || echo 124)
  kill "$cable" 2>/dev/null; wait "$cable" 2>/dev/null
  local outcome kept=0
  [ -f "$got" ] && kept=$(stat -c %s "$got")
  if cmp -s "$src" "$got"; then
    [ "$rxrc" = 0 ] && outcome=identical || outcome=failed-but-whole
  elif [ "$rxrc" = 0 ]; then
    outcome=success-but-differs
  elif [ "$kept" -le "$size" ] && cmp -s -n "$kept" "$src" "$got" 2>/dev/null; then
    outcome=failed-prefix  # a true beginning of the file, or nothing
  elif [ "$kept" -eq 0 ]; then
    outcome=failed-prefix
  else
    outcome=failed-kept-wrong-data
  fi
  local code
  code=$(grep -m1 -o 'failed: -\?[0-9]* ([A-Z_0-9]*' "$dir/rx.log" "$dir/tx.log" 2>/dev/null |
         head -1 | sed 's/.*failed: //; s/ (/:/')
  echo "$seed $size $scale $mode $pair $outcome $rxrc $txrc ${code:--}" \
    "$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')" \
    >>"$WORK/results/lane$BASHPID"
  [ "$outcome" = identical ] && rm -rf "$dir"
}

# Every case: each size, noise scale, mode and seed of the plan, with every pairing. The
# longest transfers go first, so that the lanes end together.
jobs_list=()
for (( pass = 0; pass < 2; pass++ )); do
  for entry in "${PLAN[@]}"; do
    IFS='|' read -r size scales modes seeds <<<"$entry"
    { [ "$pass" = 0 ] && [ "$size" -le 65536 ]; } && continue
    { [ "$pass" = 1 ] && [ "$size" -gt 65536 ]; } && continue
    for scale in $scales; do
      for mode in $modes; do
        for (( j = 0; j < seeds; j++ )); do
          for pair in "${PAIRS[@]}"; do
            jobs_list+=("$size $scale $mode $pair $(( SEED + j ))")
          done
        done
      done
    done
    for (( j = 0; j < seeds; j++ )); do
      f=$WORK/files/$(( SEED + j ))-$size
      [ -f "$f" ] && continue
      # seeded, so that a replay sends the same bytes (the cable's faults depend on them)
      perl -e 'srand($ARGV[0]); my $n = $ARGV[1]; print pack("C*", map { int(rand(256)) } 1 .. $n)' \
        "$(( SEED + j ))" "$size" >"$f"
    done
  done
done

T0=$SECONDS
lane() {
  local k=$1 i
  for (( i = k; i < ${#jobs_list[@]}; i += LANES )); do
    # shellcheck disable=SC2086
    run_one ${jobs_list[$i]}
  done
}
pids=()
for (( k = 0; k < LANES; k++ )); do lane "$k" & pids+=($!); done
wait "${pids[@]}"
fi
T0=${T0:-$SECONDS}
cat "$WORK"/results/lane* | sort >"$WORK/results.txt"

echo
printf '%-8s %-6s %-11s %-12s %6s %10s %7s %12s %9s %7s\n' size noise mode pair tried identical \
  failed "ok-differs" "mean s" "max s"
awk '{ k = $2 " x" $3 " " $4 " " $5; t[k]++; if ($6 == "identical") { ok[k]++; s[k] += $10;
         if ($10 > m[k]) m[k] = $10 }
       else if ($6 == "success-but-differs") bad[k]++; else f[k]++ }
     END { for (k in t) { split(k, p, " ");
       printf "%-8s %-6s %-11s %-12s %6d %10d %7d %12d %9s %7s\n", p[1], p[2], p[3], p[4], t[k],
         ok[k], f[k], bad[k], ok[k] ? sprintf("%.1f", s[k] / ok[k]) : "-", ok[k] ? m[k] : "-" } }' \
  "$WORK/results.txt" | sort -k1,1n -k2,2 -k3,3 -k4,4
echo "(mean s and max s: seconds per transfer of the identical ones)"
echo
echo "cases that lrzsz's own pairing completed and a pairing with ours did not (seed size noise mode pair outcome rx tx code s):"
awk '{ k = $1 " " $2 " " $3 " " $4 } $5 == "lrzsz-lrzsz" && $6 == "identical" { yard[k] = 1 }
     { line[NR] = $0; key[NR] = k; pair[NR] = $5; out[NR] = $6 }
     END { n = 0; for (i = 1; i <= NR; i++) if (pair[i] != "lrzsz-lrzsz" && out[i] != "identical" && yard[key[i]]) { print "  " line[i]; n++ }
           if (n == 0) print "  none" }' "$WORK/results.txt"
echo "failures by code (mode pair outcome code):"
awk '$6 != "identical" { n[$4 " " $5 " " $6 " " $9]++ } END { for (k in n) print "  " n[k] "x " k }' \
  "$WORK/results.txt" | sort -k2
echo "line soak: $(wc -l <"$WORK/results.txt") transfers in $(( SECONDS - T0 ))s"

# What a receiver keeps is the receiver's: lrzsz's own partial files are reported, not held
# against ours.
bad=$(awk '$5 ~ /-ours$/ && ($6 == "success-but-differs" || $6 == "failed-kept-wrong-data")' \
  "$WORK/results.txt")
if [ -n "$bad" ]; then
  echo "FAILED: our receiver reported a differing file as received, or kept wrong data:"
  echo "$bad"
  exit 1
fi
echo "our receiver reported no differing file, and every failure of it kept a true beginning"
