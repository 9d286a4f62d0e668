#!/usr/bin/env bash
# sioxfer's error cases as a user meets them: each has its own message and exit status, and
# none changes anything on disk. Also the help texts and bad option values (exit 2).
#   errors.sh SIOXFER NULLMODEM
. "$(dirname "$0")/lib.sh"

mkdir -p "$WORK/in" "$WORK/out"
random_file "$WORK/in/data.bin" 5000
: >"$WORK/in/empty.bin"
start_cable

# nothing_written: the receive directory is still empty.
nothing_written() {
  [ -z "$(ls -A "$WORK/out")" ] || fail "$1 left files behind: $(ls -A "$WORK/out")"
}

step "help texts"
for sub in "" send receive cable demo ports; do
  # shellcheck disable=SC2086
  expect 0 "help-$sub" "$SIOXFER" $sub --help
  says "help-$sub" "Usage: sioxfer"
done
says help-send "--xmodem-1k"
says help-receive "--checksum"
says help-receive "--quiet-wait"
says help-send "--port COMn|DEVICE"
says help-cable "--bit-errors"
expect 2 no-command "$SIOXFER"
expect 2 bad-command "$SIOXFER" frobnicate
says bad-command "unknown command 'frobnicate'"

step "bad option values: exit 2 with the option named"
# Rows: subcommand | arguments | expected text
while IFS='|' read -r sub args text; do
  [ -z "$sub" ] && continue
  # shellcheck disable=SC2086
  expect 2 "bad-$sub" "$SIOXFER" $sub $args
  says "bad-$sub" "$text"
  nothing_written "$sub $args"
done <<ROWS
send|--baud fast $WORK/in/data.bin|bad value for --baud: 'fast'
send|--baud 0 $WORK/in/data.bin|bad value for --baud: '0'
receive|--overwrite --rename $WORK/out|--overwrite and --rename cannot be used together
send|--overwrite $WORK/in/data.bin|--overwrite is for receiving
send|--parity weird $WORK/in/data.bin|bad value for --parity: 'weird'
send|--data 9 $WORK/in/data.bin|bad value for --data: '9'
send|--stop 3 $WORK/in/data.bin|bad value for --stop: '3'
send|--flow rts $WORK/in/data.bin|bad value for --flow: 'rts'
send|--dtr maybe $WORK/in/data.bin|bad value for --dtr: 'maybe'
send|--rts 1 $WORK/in/data.bin|bad value for --rts: '1'
receive|--timeout 11 $WORK/out|bad value for --timeout: '11'
receive|--timeout 0 $WORK/out|bad value for --timeout: '0'
send|--retries 0 $WORK/in/data.bin|bad value for --retries: '0'
receive|--retries 101 $WORK/out|bad value for --retries: '101'
send|--ascii --retries 3 $WORK/in/data.bin|--retries is for XMODEM and YMODEM
send|--ascii --pace -1 $WORK/in/data.bin|bad value for --pace: '-1'
send|--ascii --end-char 300 $WORK/in/data.bin|bad value for --end-char: '300'
receive|--ascii --first-wait 0 $WORK/out/t.txt|bad value for --first-wait: '0'
receive|--ascii --quiet-wait soon $WORK/out/t.txt|bad value for --quiet-wait: 'soon'
send|--bogus $WORK/in/data.bin|unknown option --bogus
send|--port|option --port needs a value
send|--xmodem --ymodem $WORK/in/data.bin|choose one protocol
send|--checksum $WORK/in/data.bin|--checksum is for receiving with XMODEM or YMODEM
send|--flow software $WORK/in/data.bin|--flow software cannot carry XMODEM or YMODEM blocks
receive|--xmodem --data 7 $WORK/out/x.bin|XMODEM and YMODEM need 8 data bits
receive|--pace 3 $WORK/out|--pace is for sending with --ascii
send|--xmodem $WORK/in/data.bin $WORK/in/data.bin|XMODEM sends one file at a time
send||no file to send
receive|--xmodem|XMODEM carries no file name
receive|--xmodem $WORK/out|is a directory, but XMODEM carries no file name
receive|--ascii $WORK/out|is a directory, but ASCII carries no file name
send|--port COM17 $WORK/in/data.bin|unknown port COM17
send|--port COM0 $WORK/in/data.bin|unknown port COM0
send|--port ttyUSB0 $WORK/in/data.bin|bad port name 'ttyUSB0'
cable|$WORK/only-one|give the two link names
cable|--baud x $WORK/l1 $WORK/l2|bad value for --baud: 'x'
demo|extra|'demo' takes no arguments
ROWS

step "numbers with blanks or signs in front are refused"
for value in " 9600" "+9600" "9600 "; do
  expect 2 blank-baud "$SIOXFER" send --baud "$value" "$WORK/in/data.bin"
  says blank-baud "bad value for --baud: '$value'"
done
expect 2 blank-end "$SIOXFER" send --ascii --end-char " 26" "$WORK/in/data.bin"
says blank-end "bad value for --end-char"
expect 2 blank-rate "$SIOXFER" cable --drop " 0.1" "$WORK/l1" "$WORK/l2"
says blank-rate "bad value for --drop"

step "a missing file"
expect 1 missing "$SIOXFER" send --port "$A" "$WORK/in/nope.bin"
says missing "cannot send $WORK/in/nope.bin: no such file"
expect 1 missing-batch "$SIOXFER" send --port "$A" "$WORK/in/data.bin" "$WORK/in/nope.bin"
says missing-batch "no such file"
expect 1 directory "$SIOXFER" send --port "$A" "$WORK/in"
says directory "it is a directory"

step "XMODEM cannot send an empty file"
expect 1 empty "$SIOXFER" send --xmodem --port "$A" "$WORK/in/empty.bin"
says empty "XMODEM cannot send an empty file"

step "two files of one name in a batch"
mkdir -p "$WORK/in/sub"
cp "$WORK/in/data.bin" "$WORK/in/sub/data.bin"
expect 1 same-name "$SIOXFER" send --port "$A" "$WORK/in/data.bin" "$WORK/in/sub/data.bin"
says same-name "both are named data.bin"

step "a directory that does not exist or cannot be written"
expect 1 no-dir "$SIOXFER" receive --port "$B" "$WORK/nodir/"
says no-dir "no such directory"
expect 1 no-parent "$SIOXFER" receive --xmodem --port "$B" "$WORK/nodir/x.bin"
says no-parent "directory $WORK/nodir does not exist"
[ ! -e "$WORK/nodir" ] || fail "nodir was created"
mkdir -p "$WORK/locked"
chmod 555 "$WORK/locked"
user_sioxfer=$SIOXFER
if [ "$(id -u)" = 0 ]; then
  # root writes anywhere: run as nobody. The build may lie in a folder nobody cannot enter, so
  # nobody runs a copy of the program (and of any of the toolkit's libraries it loads) from the
  # scratch dir.
  chmod 755 "$WORK"
  mkdir -p "$WORK/prog"
  cp "$SIOXFER" "$WORK/prog/"
  ldd "$SIOXFER" | awk '/=> \// {print $3}' |
    { grep -E 'lib(ovik32|bresk32|tambel32|ovikplat)\.so' || true; } | xargs -r cp -t "$WORK/prog/"
  chmod -R a+rX "$WORK/prog"
  user_sioxfer=$WORK/prog/$(basename "$SIOXFER")
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups env LD_LIBRARY_PATH="$WORK/prog")
else
  as_user=()
fi
expect 1 locked "${as_user[@]}" "$user_sioxfer" receive --port "$B" "$WORK/locked"
says locked "cannot write to directory $WORK/locked: Permission denied"
expect 1 locked-x "${as_user[@]}" "$user_sioxfer" receive --xmodem --port "$B" "$WORK/locked/x.bin"
says locked-x "cannot write to directory"
[ -z "$(ls -A "$WORK/locked")" ] || fail "files appeared in the locked directory"

step "unknown ports"
expect 1 no-device "$SIOXFER" receive --port "$WORK/ttyNOPE" "$WORK/out"
says no-device "unknown port $WORK/ttyNOPE: No such file or directory"
expect 1 unmapped env OVIK_COM9="$WORK/ttyGONE" "$SIOXFER" send --port COM9 "$WORK/in/data.bin"
says unmapped "unknown port COM9: $WORK/ttyGONE does not exist"
expect 1 not-a-device "$SIOXFER" receive --port "$WORK/in/data.bin" "$WORK/out"
says not-a-device "is not a serial device"
nothing_written "unknown ports"

step "network ports: errors without internal numbers, and a raw TCP port's settings are the server's"
expect 1 no-host "$SIOXFER" receive --port tcp://no-such-host.invalid:2000 "$WORK/out"
says no-host "could not be resolved"
! grep -qE '\[[0-9]{6,}\]' "$WORK/no-host.err" || fail "an internal number: $(cat "$WORK/no-host.err")"
# A server that takes the connection and says nothing: the banner names whose settings apply.
python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(1)
print(s.getsockname()[1], flush=True); c, _ = s.accept(); time.sleep(30)' >"$WORK/server.port" &
PIDS+=($!)
for i in $(seq 50); do [ -s "$WORK/server.port" ] && break; sleep 0.1; done
run_bg raw-tcp "$SIOXFER" receive --port "tcp://127.0.0.1:$(cat "$WORK/server.port")" "$WORK/out"
for i in $(seq 50); do grep -q "Waiting" "$WORK/raw-tcp.err" && break; sleep 0.1; done
kill -INT "$BG_PID"
wait_bg raw-tcp
says raw-tcp "(YMODEM or ZMODEM, the server's line settings)"
! grep -q "bit/s" "$WORK/raw-tcp.err" || fail "a raw TCP port named a rate: $(cat "$WORK/raw-tcp.err")"

step "a busy device: held by flock, and by another sioxfer"
# -o: the lock stays with flock itself, not with its command, so killing flock frees it
flock -o "$B" sleep 60 >/dev/null 2>&1 &
holder=$!
PIDS+=($holder)
sleep 0.3
sleeper=$(pgrep -P "$holder" || true)
expect 1 busy-flock "$SIOXFER" receive --xmodem --port "$B" "$WORK/out/x.bin"
says busy-flock "device busy: another program has $B open"
kill "$holder" $sleeper
wait "$holder" 2>/dev/null || true
nothing_written "busy device (flock)"
run_bg holder "$SIOXFER" receive --port "$B" "$WORK/in/sub"
sleep 0.5
expect 1 busy-sioxfer "$SIOXFER" send --port "$B" "$WORK/in/data.bin"
says busy-sioxfer "device busy: another program has $B open"
expect 1 busy-com env OVIK_COM3="$B" "$SIOXFER" receive --xmodem --port COM3 "$WORK/out/y.bin"
says busy-com "device busy: another program has $B open"
nothing_written "busy device (sioxfer)"
kill -INT "$BG_PID"
wait_bg holder; [ "$BG_RC" = 1 ] || fail "the holding receiver did not end with 1 on SIGINT"

step "the sender gives up when no receiver starts, naming the code"
start_cable
expect 1 no-receiver timeout --foreground -k 5 90 "$SIOXFER" send --xmodem --port "$A" "$WORK/in/data.bin"
says no-receiver "-304 (XY_NO_STARTUP"
says no-receiver "start the receiver first"
echo "all error cases passed"
