#!/usr/bin/env bash
# Receiving is safe: an existing file is never destroyed (refused, replaced only with
# --overwrite once the new one is complete, kept beside with --rename), a receive that does not
# finish leaves NAME.partial and the original untouched, names and text from the line reach the
# terminal with their control characters escaped, the ASCII session is told nothing by the text
# it carries, and stale input at the port does not spoil the next transfer.
#   receiving.sh SIOXFER NULLMODEM
. "$(dirname "$0")/lib.sh"

mkdir -p "$WORK/in" "$WORK/out"
random_file "$WORK/in/big.bin" 60000
random_file "$WORK/in/small.bin" 3000
echo "the original, which must survive" >"$WORK/original"

# fresh_out: an empty receiving folder holding only x.bin, the original.
fresh_out() {
  rm -rf "$WORK/out" && mkdir -p "$WORK/out"
  cp "$WORK/original" "$WORK/out/x.bin"
}
original_intact() {
  cmp -s "$WORK/original" "$WORK/out/x.bin" || fail "$1: the existing x.bin was changed"
}
no_private_folder() {
  [ -z "$(ls -d "$WORK"/out/.sioxfer-receiving-* 2>/dev/null)" ] || fail "$1: the private folder was left"
}
# no_raw_controls NAME: the run's output holds no control character but the line ends, and no
# byte above 0x7F (the hostile names' only such bytes are C1 controls, broken UTF-8 and format
# characters such as U+202E, each of which must be escaped).
no_raw_controls() {
  if LC_ALL=C grep -qP '[\x00-\x09\x0b-\x1f\x7f-\xff]' "$WORK/$1.out" "$WORK/$1.err"; then
    LC_ALL=C grep -naP '[\x00-\x09\x0b-\x1f\x7f-\xff]' "$WORK/$1.out" "$WORK/$1.err" | cat -v >&2
    fail "$1: a raw control character reached the terminal"
  fi
}

step "an existing file with no sender: refused at once, or with --overwrite kept when nothing comes"
start_cable
fresh_out
expect 1 refused "$SIOXFER" receive --xmodem --port "$B" "$WORK/out/x.bin"
says refused "x.bin exists; it is kept and the received file refused"
says refused "--overwrite"
original_intact "refused"
fresh_out
expect 1 no-sender-ascii "$SIOXFER" receive --ascii --overwrite --first-wait 1 --port "$B" "$WORK/out/x.bin"
says no-sender-ascii "nothing arrived"
says no-sender-ascii "the existing $WORK/out/x.bin is unchanged"
original_intact "ASCII first wait"
run_bg no-sender-x "$SIOXFER" receive --xmodem --overwrite --port "$B" "$WORK/out/x.bin"
sleep 1
kill -INT "$BG_PID"
wait_bg no-sender-x; [ "$BG_RC" = 1 ] || fail "XMODEM receive with no sender: exit $BG_RC"
says no-sender-x "nothing was received; no file was kept"
original_intact "XMODEM Ctrl-C with no sender"
[ "$(ls -A "$WORK/out")" = x.bin ] || fail "left behind: $(ls -A "$WORK/out")"

step "an existing file and a sender cancelled mid-way: the original intact, x.bin.partial kept"
for proto in --xmodem --ascii; do
  start_cable --baud 9600
  fresh_out
  src=$WORK/in/big.bin
  [ "$proto" = --ascii ] && { seq 20000 >"$WORK/in/text.txt"; src=$WORK/in/text.txt; }
  run_bg rx-cut "$SIOXFER" receive "$proto" --overwrite --baud 9600 --port "$B" "$WORK/out/x.bin"
  sleep 0.3
  run_bg tx-cut "$SIOXFER" send "$proto" --baud 9600 --port "$A" "$src"
  wait_for_receiving "$WORK/out" x.bin 3000
  kill -INT "$BG_PID"
  wait_bg tx-cut
  wait_bg rx-cut; [ "$BG_RC" = 1 ] || { cat "$WORK/rx-cut.err" >&2; fail "$proto cancelled: receiver exit $BG_RC"; }
  original_intact "$proto cancelled"
  says rx-cut "partial file kept: $WORK/out/x.bin.partial"
  size=$(file_size "$WORK/out/x.bin.partial")
  cmp -n "$size" "$src" "$WORK/out/x.bin.partial" >/dev/null || fail "$proto: the partial file is not a prefix"
  no_private_folder "$proto cancelled"
done

step "a complete transfer over an existing file: replaced with --overwrite, kept beside with --rename"
start_cable
for rule in --overwrite --rename; do
  fresh_out
  run_bg rx-${rule#--} "$SIOXFER" receive --xmodem $rule --port "$B" "$WORK/out/x.bin"
  expect 0 tx-${rule#--} "$SIOXFER" send --xmodem --port "$A" "$WORK/in/small.bin"
  wait_bg rx-${rule#--}; [ "$BG_RC" = 0 ] || { cat "$WORK/rx-${rule#--}.err" >&2; fail "$rule: exit $BG_RC"; }
  no_private_folder "$rule"
  [ $rule = --rename ] ||
    cmp -n 3000 "$WORK/in/small.bin" "$WORK/out/x.bin" >/dev/null || fail "--overwrite: x.bin not replaced"
done
original_intact "--rename"
cmp -n 3000 "$WORK/in/small.bin" "$WORK/out/x.bin.1" >/dev/null || fail "--rename: x.bin.1 is not the received file"
says rx-rename "x.bin exists, so this one is $WORK/out/x.bin.1"

step "YMODEM: a header naming an existing file cancels the batch there; the files before it arrive"
fresh_out
cp "$WORK/in/small.bin" "$WORK/in/x.bin"
run_bg rx-batch "$SIOXFER" receive --port "$B" "$WORK/out"
expect 1 tx-batch "$SIOXFER" send --port "$A" "$WORK/in/big.bin" "$WORK/in/x.bin" "$WORK/in/small.bin"
wait_bg rx-batch; [ "$BG_RC" = 1 ] || fail "batch over an existing file: exit $BG_RC"
says rx-batch "x.bin exists; it is kept and the received file refused"
original_intact "YMODEM header"
cmp "$WORK/in/big.bin" "$WORK/out/big.bin" || fail "the file before the refused one did not arrive"
[ ! -e "$WORK/out/small.bin" ] || fail "the batch went on after the refused file"
no_private_folder "YMODEM refused"
fresh_out
run_bg rx-batch-o "$SIOXFER" receive --overwrite --port "$B" "$WORK/out"
expect 0 tx-batch-o "$SIOXFER" send --port "$A" "$WORK/in/x.bin" "$WORK/in/small.bin"
wait_bg rx-batch-o; [ "$BG_RC" = 0 ] || fail "batch with --overwrite: exit $BG_RC"
cmp "$WORK/in/x.bin" "$WORK/out/x.bin" || fail "--overwrite: the batch did not replace x.bin"

step "20 hostile names with control characters: nothing raw on the terminal, nothing outside"
start_cable
rm -rf "$WORK/out" "$WORK/hostile" && mkdir -p "$WORK/out" "$WORK/hostile"
names=()
for seq in '\r\e[Kspoof' '\e[2J' '\e]0;title\a' 'a\nb' 'tab\there' '\b\b\bx' '\x7fdel' '\x01soh' \
  '\x1b[31mred' '\x9bcsi' '\xc2\x9bc1' '\x07bell' '\x0bvt' '\x0cff' '\x1b(0' '\x1bc' \
  '\x0e\x0f' '\x1b[1A' '\x1b[?25l' 'ok\r'; do
  # shellcheck disable=SC2059
  n=$(printf "n${seq}.txt")
  echo "x" >"$WORK/hostile/$n"
  names+=("$WORK/hostile/$n")
done
[ "${#names[@]}" = 20 ] || fail "made ${#names[@]} names"
touch "$WORK/marker"
run_bg rx-hostile "$SIOXFER" receive -vv --port "$B" "$WORK/out"
# The driver may refuse such names (the sender then fails): only what is shown is checked.
timeout --foreground -k 5 120 "$SIOXFER" send -v --port "$A" "${names[@]}" >"$WORK/tx-hostile.out" 2>"$WORK/tx-hostile.err" || true
wait_bg rx-hostile
no_raw_controls rx-hostile
no_raw_controls tx-hostile
[ -z "$(find "$WORK" -newer "$WORK/marker" -not -path "$WORK/out*" -not -name '*.out' \
  -not -name '*.err' -not -path "$WORK" -not -name 'cable*')" ] || fail "something outside the folder changed"
no_private_folder "hostile names"

step "names with Unicode format characters and separators: they arrive, and are shown escaped"
start_cable
rm -rf "$WORK/out" "$WORK/hostile" && mkdir -p "$WORK/out" "$WORK/hostile"
names=()
for seq in '\xe2\x80\xaegnp.exe' '\xe2\x80\xa8ls' '\xe2\x80\xa9ps' '\xe2\x80\x8bzw' \
  '\xef\xbb\xbfbom' '\xe2\x81\xa6lri' '\xc2\xadshy' '\xf3\xa0\x80\x81tag'; do
  # shellcheck disable=SC2059
  n=$(printf "f${seq}")
  echo "x" >"$WORK/hostile/$n"
  names+=("$WORK/hostile/$n")
done
run_bg rx-format "$SIOXFER" receive -v --port "$B" "$WORK/out"
expect 0 tx-format "$SIOXFER" send -v --port "$A" "${names[@]}"
wait_bg rx-format; [ "$BG_RC" = 0 ] || { cat "$WORK/rx-format.err" >&2; fail "format characters: exit $BG_RC"; }
[ "$(ls "$WORK/out" | wc -l)" = 8 ] || fail "format characters: $(ls "$WORK/out" | wc -l) of 8 files arrived"
no_raw_controls rx-format
no_raw_controls tx-format
says rx-format 'f\u202egnp.exe'
says rx-format 'f\U000e0001tag'

step "--max-size: a YMODEM header announcing more is refused; data past it ends the transfer, its first BYTES kept"
start_cable
rm -rf "$WORK/out" && mkdir -p "$WORK/out"
run_bg rx-max-header "$SIOXFER" receive --max-size 59999 --port "$B" "$WORK/out"
expect 1 tx-max-header "$SIOXFER" send --port "$A" "$WORK/in/small.bin" "$WORK/in/big.bin"
wait_bg rx-max-header; [ "$BG_RC" = 1 ] || fail "--max-size header: exit $BG_RC"
says rx-max-header "big.bin was refused: its header announces 60000 bytes, more than --max-size 59999"
cmp "$WORK/in/small.bin" "$WORK/out/small.bin" || fail "--max-size: the file within the limit differs"
[ ! -e "$WORK/out/big.bin" ] && [ ! -e "$WORK/out/big.bin.partial" ] || fail "--max-size: the refused file was kept"
no_private_folder "--max-size header"
seq 20000 >"$WORK/in/text.txt"
for proto in --xmodem --ascii; do
  rm -rf "$WORK/out" && mkdir -p "$WORK/out"
  src=$WORK/in/big.bin
  [ "$proto" = --ascii ] && src=$WORK/in/text.txt
  run_bg rx-max "$SIOXFER" receive "$proto" --max-size 5000 --port "$B" "$WORK/out/x.bin"
  sleep 0.3
  run_bg tx-max "$SIOXFER" send "$proto" --port "$A" "$src"
  wait_bg rx-max; [ "$BG_RC" = 1 ] || { cat "$WORK/rx-max.err" >&2; fail "$proto --max-size: exit $BG_RC"; }
  # An XMODEM sender hears the CANs; an ASCII sender does not listen (it is stopped here).
  [ "$proto" = --ascii ] && kill "$BG_PID"
  wait_bg tx-max
  [ "$proto" = --ascii ] || [ "$BG_RC" = 1 ] || fail "$proto --max-size: the sender was not told (exit $BG_RC)"
  says rx-max "x.bin went past --max-size 5000 bytes; the transfer was ended there and the sender told"
  says rx-max "partial file kept: $WORK/out/x.bin.partial (5000 bytes)"
  cmp -n 5000 "$src" "$WORK/out/x.bin.partial" >/dev/null || fail "$proto --max-size: the partial file is not the beginning"
done

step "received files are 0644 at most, whatever the umask"
start_cable  # a new cable: what the cancelled transfers above left on the line is not read here
rm -rf "$WORK/out" && mkdir -p "$WORK/out"
run_bg rx-umask sh -c "umask 000; exec \"\$0\" \"\$@\"" "$SIOXFER" receive --port "$B" "$WORK/out"
expect 0 tx-umask "$SIOXFER" send --port "$A" "$WORK/in/small.bin"
wait_bg rx-umask; [ "$BG_RC" = 0 ] || fail "umask 000: exit $BG_RC"
[ "$(stat -c %a "$WORK/out/small.bin")" = 644 ] || fail "umask 000: small.bin is $(stat -c %a "$WORK/out/small.bin")"

step "ASCII: lines that read like the driver's messages arrive whole, every one echoed in order"
start_cable
{
  for i in $(seq 1 195); do echo "line $i of the text"; done
  echo "*** 0 bytes received"
  echo "Cancelled by sender"
  echo "Aborting..."
  echo "ascDriver: Error=-103 (State=303)"
  echo "INTERNAL ERROR: Bad state = 7"
} >"$WORK/in/mimic.txt"
rm -rf "$WORK/out" && mkdir -p "$WORK/out"
run_bg rx-mimic "$SIOXFER" receive --ascii --echo --end-char 26 --port "$B" "$WORK/out/mimic.txt"
sleep 0.3
expect 0 tx-mimic "$SIOXFER" send --ascii --echo --end-char 26 --port "$A" "$WORK/in/mimic.txt"
wait_bg rx-mimic; [ "$BG_RC" = 0 ] || { cat "$WORK/rx-mimic.err" >&2; fail "mimic text: receiver exit $BG_RC"; }
cmp "$WORK/in/mimic.txt" "$WORK/out/mimic.txt" || fail "the mimic text differs"
grep -v "^Received " "$WORK/rx-mimic.out" | cmp - "$WORK/in/mimic.txt" || fail "the receiver's echo is not the text, line for line"
grep -v '^Sent ' "$WORK/tx-mimic.out" | cmp - "$WORK/in/mimic.txt" || fail "the sender's echo is not the text"
says rx-mimic "Received"

step "ASCII: a capture that ends at once on its end character is an empty file, exit 0"
: >"$WORK/in/empty.txt"
printf '\0after' >"$WORK/in/nul.txt"
for row in "--end-char 26|--end-char 26|empty.txt" "|--end-char none|nul.txt"; do
  IFS='|' read -r sendopts recvopts src <<<"$row"
  rm -f "$WORK/out/e.txt"
  # shellcheck disable=SC2086
  run_bg rx-empty "$SIOXFER" receive --ascii $recvopts --port "$B" "$WORK/out/e.txt"
  sleep 0.3
  # shellcheck disable=SC2086
  expect 0 tx-empty "$SIOXFER" send --ascii $sendopts --port "$A" "$WORK/in/$src"
  wait_bg rx-empty; [ "$BG_RC" = 0 ] || { cat "$WORK/rx-empty.err" >&2; fail "$src: receiver exit $BG_RC"; }
  [ -f "$WORK/out/e.txt" ] && [ "$(file_size "$WORK/out/e.txt")" = 0 ] || fail "$src: no empty file"
done

step "the cable killed mid-transfer: exit 1 naming the port, within 10 s, the partial file kept"
seq 20000 >"$WORK/in/numbers.txt"
for proto in --xmodem --ymodem --ascii; do
  start_cable --baud 9600
  cablepid=$!
  rm -rf "$WORK/out" && mkdir -p "$WORK/out"
  into=$WORK/out/k.bin name=k.bin src=$WORK/in/big.bin extra=()
  [ $proto = --ymodem ] && into=$WORK/out name=big.bin
  # a quiet wait longer than the limit: only the port's error ends the capture in time
  [ $proto = --ascii ] && src=$WORK/in/numbers.txt extra=(--quiet-wait 30)
  run_bg rx-kill "$SIOXFER" receive $proto "${extra[@]}" --baud 9600 --port "$B" "$into"
  sleep 0.3
  run_bg tx-kill "$SIOXFER" send $proto --baud 9600 --port "$A" "$src"
  wait_for_receiving "$WORK/out" $name 3000
  kill -9 "$(pgrep -P "$cablepid")" "$cablepid" 2>/dev/null || true
  t0=$SECONDS
  wait_bg rx-kill; [ "$BG_RC" = 1 ] || fail "$proto: receiver exit $BG_RC after the cable died"
  [ $((SECONDS - t0)) -le 10 ] || fail "$proto: the receiver took $((SECONDS - t0)) s to give up"
  says rx-kill "the port $B was lost"
  says rx-kill "partial file kept: $WORK/out/$name.partial"
  wait_bg tx-kill
done

step "a send right after a cancelled transfer on the same cable succeeds"
# An unpaced cable: what the cancelled ends sent has all arrived when the next two open.
start_cable
random_file "$WORK/in/huge.bin" 8000000
for round in 1; do
  rm -rf "$WORK/out" && mkdir -p "$WORK/out"
  run_bg rx-c "$SIOXFER" receive --xmodem --port "$B" "$WORK/out/c.bin"
  rxpid=$BG_PID
  sleep 0.3
  run_bg tx-c "$SIOXFER" send --xmodem --port "$A" "$WORK/in/huge.bin"
  wait_for_receiving "$WORK/out" c.bin 20000
  kill -INT "$rxpid"
  wait_bg rx-c
  wait_bg tx-c; [ "$BG_RC" = 1 ] || fail "round $round: the cancelled sender ended with $BG_RC"
  rm -rf "$WORK/out" && mkdir -p "$WORK/out"
  run_bg rx-next "$SIOXFER" receive --xmodem --port "$B" "$WORK/out/next.bin"
  expect 0 tx-next "$SIOXFER" send --xmodem --port "$A" "$WORK/in/small.bin"
  wait_bg rx-next; [ "$BG_RC" = 0 ] || fail "round $round: the next receive ended with $BG_RC"
done
step "leftovers put there on purpose, a NAK then CANs waiting at the sender's port: not read as answers"
start_cable
printf '\025\030\030\030' >"$B"
sleep 0.3
rm -rf "$WORK/out" && mkdir -p "$WORK/out"
run_bg rx-left "$SIOXFER" receive --xmodem --port "$B" "$WORK/out/left.bin"
expect 0 tx-left "$SIOXFER" send --xmodem --port "$A" "$WORK/in/small.bin"
wait_bg rx-left; [ "$BG_RC" = 0 ] || fail "leftover CANs: the receive ended with $BG_RC"

echo "all receiving cases passed"
