#!/usr/bin/env bash
# sioxfer as the send and receive command of a terminal program: picocom, driven through tmux
# as a person would (Ctrl-A Ctrl-S, file names, Enter), on one end of the virtual cable, with
# `sioxfer --port -` as its commands; on the other end a sioxfer, or lrzsz (behind socat, as in
# the interop tests). Files are compared byte for byte, and our progress and summaries must be
# on picocom's terminal. Ctrl-C typed into picocom cancels the transfer, and the other end is
# told.
#   terminal.sh SIOXFER NULLMODEM
# Exits 77 (skipped) when picocom or tmux is missing and cannot be installed.
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"
need_programs picocom tmux
HAVE_LRZSZ=1
for t in sx rx sb rb socat; do command -v $t >/dev/null || HAVE_LRZSZ=0; done

# ---- picocom in tmux --------------------------------------------------------------------------
TMUX_SOCKET=sioxfer-terminal-$$
term() { tmux -L "$TMUX_SOCKET" "$@"; }
trap 'term kill-server 2>/dev/null || true; cleanup' EXIT

# start_picocom PROTOCOL_OPTION: picocom on $A, in $WORK/term (its files go there), with
# sioxfer as both commands.
start_picocom() {
  local proto=$1
  if term has-session 2>/dev/null; then
    # Ctrl-A Ctrl-X quits picocom, which gives the port (and its lock) back
    term send-keys C-a C-x
    wait_screen "picocom has ended" 1
    term kill-server
  fi
  COMMANDS=0
  mkdir -p "$WORK/term"
  printf '#!/bin/sh\ncd %q && exec picocom -b 115200 --send-cmd %q --receive-cmd %q %q\n' \
    "$WORK/term" "$SIOXFER send $proto --port -" "$SIOXFER receive $proto --port -" "$A" \
    >"$WORK/picocom.sh"
  TERM=xterm term new-session -d -x 160 -y 50 "sh $WORK/picocom.sh; echo picocom has ended; sleep 600"
  term set-option -g history-limit 5000 >/dev/null
  wait_screen "Terminal ready" 1
}

screen_text() { term capture-pane -p -S - -J; }

# wait_screen TEXT COUNT: until TEXT is on the screen COUNT times (60 s at most).
wait_screen() {
  local i
  for i in $(seq 600); do
    [ "$(screen_text | grep -cF -- "$1")" -ge "$2" ] && return 0
    sleep 0.1
  done
  screen_text >&2
  fail "picocom's screen never showed '$1' $2 times"
}

# command_in_picocom KEY ARGUMENTS: Ctrl-A KEY, the arguments at picocom's prompt, Enter.
COMMANDS=0
command_in_picocom() {
  local before
  before=$(screen_text | grep -c '^\*\*\* file:' || true)
  term send-keys C-a "C-$1"
  wait_screen "*** file:" $((before + 1))
  term send-keys -l -- "$2"
  term send-keys Enter
  COMMANDS=$((COMMANDS + 1))
}

# finished STATUS: the last command ended with STATUS.
finished() {
  wait_screen "*** exit status:" "$COMMANDS"
  local last
  last=$(screen_text | grep '^\*\*\* exit status:' | tail -n 1)
  [ "$last" = "*** exit status: $1 ***" ] || { screen_text >&2; fail "picocom's command: $last"; }
}

on_screen() { screen_text | grep -qF -- "$1" || { screen_text >&2; fail "not on picocom's screen: $1"; }; }

# lrzsz_peer PROGRAM ARGS...: lrzsz in $WORK/peer on the cable's end B, behind socat.
lrzsz_peer() {
  printf '#!/bin/sh\ncd %q || exit 1\n%s\necho $? >%q\n' "$WORK/peer" "$*" "$WORK/peer.rc" \
    >"$WORK/peer.sh"
  rm -f "$WORK/peer.rc"
  run_bg peer socat "OPEN:$B,raw,echo=0" "EXEC:sh $WORK/peer.sh"
}

peer_done() {
  wait_bg peer
  if [ -f "$WORK/peer.rc" ]; then BG_RC=$(cat "$WORK/peer.rc"); fi
  [ "$BG_RC" = 0 ] || { cat "$WORK/peer.err" "$WORK/peer.out" >&2; fail "$1: the other end ended with $BG_RC"; }
}

# Empties both ends' directories (emptied, not made anew: picocom works in its own).
fresh() {
  mkdir -p "$WORK/term" "$WORK/peer"
  find "$WORK/term" "$WORK/peer" -mindepth 1 -delete
}

mkdir -p "$WORK/in"
random_file "$WORK/in/one.bin" 30001
random_file "$WORK/in/two.bin" 1
random_file "$WORK/in/three.bin" 70000
random_file "$WORK/in/x.bin" 20480
BATCH="one.bin two.bin three.bin"
same_batch() {
  local f
  for f in $BATCH; do cmp "$WORK/in/$f" "$1/$f" || fail "$2: $f differs"; done
}

start_cable
start_picocom --ymodem

step "YMODEM batch of three sent from picocom to sioxfer"
fresh
cp "$WORK/in/"*.bin "$WORK/term/"
run_bg peer "$SIOXFER" receive --ymodem --port "$B" "$WORK/peer"
command_in_picocom s "$BATCH"
finished 0
wait_bg peer; [ "$BG_RC" = 0 ] || { cat "$WORK/peer.err" >&2; fail "the receiving sioxfer ended with $BG_RC"; }
same_batch "$WORK/peer" "to sioxfer"
on_screen "three.bin: 70000/70000 bytes 100%"
on_screen "Sent three.bin (70000 bytes)"

step "YMODEM batch of three received in picocom from sioxfer"
fresh
run_bg peer "$SIOXFER" send --ymodem --port "$B" "$WORK/in/one.bin" "$WORK/in/two.bin" "$WORK/in/three.bin"
command_in_picocom r ""
finished 0
wait_bg peer; [ "$BG_RC" = 0 ] || { cat "$WORK/peer.err" >&2; fail "the sending sioxfer ended with $BG_RC"; }
same_batch "$WORK/term" "from sioxfer"
on_screen "Received one.bin (30001 bytes)"

if [ "$HAVE_LRZSZ" = 1 ]; then
  step "YMODEM batch of three sent from picocom to lrzsz (rb)"
  fresh
  cp "$WORK/in/"*.bin "$WORK/term/"
  lrzsz_peer rb
  command_in_picocom s "$BATCH"
  finished 0
  peer_done "rb"
  same_batch "$WORK/peer" "to rb"

  step "YMODEM batch of three received in picocom from lrzsz (sb)"
  fresh
  cp "$WORK/in/"*.bin "$WORK/peer/"
  lrzsz_peer sb "$BATCH"
  command_in_picocom r ""
  finished 0
  peer_done "sb"
  same_batch "$WORK/term" "from sb"
fi

step "Ctrl-C in picocom cancels a send, and the other end is told"
fresh
random_file "$WORK/term/big.bin" 3000000
run_bg peer "$SIOXFER" receive --ymodem --port "$B" "$WORK/peer"
command_in_picocom s big.bin
wait_screen "big.bin: " 1
sleep 0.5
term send-keys C-c
finished 1
on_screen "sioxfer: cancelled; sending big.bin stopped and the receiver was told"
wait_bg peer; [ "$BG_RC" = 1 ] || fail "the receiving sioxfer ended with $BG_RC after the cancel"
says peer "Cancelled by other end"

start_picocom --xmodem
step "XMODEM file sent from picocom to sioxfer, and received from it"
fresh
cp "$WORK/in/x.bin" "$WORK/term/"
run_bg peer "$SIOXFER" receive --xmodem --port "$B" "$WORK/peer/x.bin"
command_in_picocom s x.bin
finished 0
wait_bg peer; [ "$BG_RC" = 0 ] || { cat "$WORK/peer.err" >&2; fail "the receiving sioxfer ended with $BG_RC"; }
cmp "$WORK/in/x.bin" "$WORK/peer/x.bin" || fail "XMODEM to sioxfer: x.bin differs"
on_screen "Sent x.bin (20480 bytes)"
run_bg peer "$SIOXFER" send --xmodem --port "$B" "$WORK/in/x.bin"
command_in_picocom r got.bin
finished 0
wait_bg peer; [ "$BG_RC" = 0 ] || { cat "$WORK/peer.err" >&2; fail "the sending sioxfer ended with $BG_RC"; }
cmp "$WORK/in/x.bin" "$WORK/term/got.bin" || fail "XMODEM from sioxfer: got.bin differs"
on_screen "Received got.bin (20480 bytes)"

if [ "$HAVE_LRZSZ" = 1 ]; then
  step "XMODEM file sent from picocom to lrzsz (rx -c), and received from lrzsz (sx)"
  fresh
  cp "$WORK/in/x.bin" "$WORK/term/"
  lrzsz_peer rx -c x.bin
  command_in_picocom s x.bin
  finished 0
  peer_done "rx"
  cmp "$WORK/in/x.bin" "$WORK/peer/x.bin" || fail "XMODEM to rx: x.bin differs"
  fresh
  cp "$WORK/in/x.bin" "$WORK/peer/"
  lrzsz_peer sx x.bin
  command_in_picocom r got.bin
  finished 0
  peer_done "sx"
  cmp "$WORK/in/x.bin" "$WORK/term/got.bin" || fail "XMODEM from sx: got.bin differs"
fi
start_picocom --zmodem
step "ZMODEM batch of three sent from picocom to sioxfer, and received from it"
fresh
cp "$WORK/in/"*.bin "$WORK/term/"
run_bg peer "$SIOXFER" receive --zmodem --port "$B" "$WORK/peer"
command_in_picocom s "$BATCH"
finished 0
wait_bg peer; [ "$BG_RC" = 0 ] || { cat "$WORK/peer.err" >&2; fail "the receiving sioxfer ended with $BG_RC"; }
same_batch "$WORK/peer" "ZMODEM to sioxfer"
on_screen "Sent three.bin (70000 bytes)"
fresh
run_bg peer "$SIOXFER" send --zmodem --port "$B" "$WORK/in/one.bin" "$WORK/in/two.bin" "$WORK/in/three.bin"
command_in_picocom r ""
finished 0
wait_bg peer; [ "$BG_RC" = 0 ] || { cat "$WORK/peer.err" >&2; fail "the sending sioxfer ended with $BG_RC"; }
same_batch "$WORK/term" "ZMODEM from sioxfer"
on_screen "Received three.bin (70000 bytes)"

step "ZMODEM batch of the telling sizes and a name with spaces, both ways, with the files' times"
telling_batch "$WORK/sizes"
fresh
cp -p "$WORK/sizes/"* "$WORK/term/"
run_bg peer "$SIOXFER" receive --zmodem --port "$B" "$WORK/peer"
command_in_picocom s "${TELLING[*]:0:9} 'name with spaces.bin'"
finished 0
wait_bg peer; [ "$BG_RC" = 0 ] || { cat "$WORK/peer.err" >&2; fail "the receiving sioxfer ended with $BG_RC"; }
same_telling "$WORK/sizes" "$WORK/peer" "ZMODEM sizes to sioxfer"
fresh
run_bg peer "$SIOXFER" send --zmodem --port "$B" "${TELLING[@]/#/$WORK/sizes/}"
command_in_picocom r ""
finished 0
wait_bg peer; [ "$BG_RC" = 0 ] || { cat "$WORK/peer.err" >&2; fail "the sending sioxfer ended with $BG_RC"; }
same_telling "$WORK/sizes" "$WORK/term" "ZMODEM sizes from sioxfer"

if [ "$HAVE_LRZSZ" = 1 ] && command -v sz >/dev/null; then
  step "ZMODEM batch of three sent from picocom to lrzsz (rz), and received from lrzsz (sz)"
  fresh
  cp "$WORK/in/"*.bin "$WORK/term/"
  lrzsz_peer rz
  command_in_picocom s "$BATCH"
  finished 0
  peer_done "rz"
  same_batch "$WORK/peer" "ZMODEM to rz"
  fresh
  cp "$WORK/in/"*.bin "$WORK/peer/"
  lrzsz_peer sz "$BATCH"
  command_in_picocom r ""
  finished 0
  peer_done "sz"
  same_batch "$WORK/term" "ZMODEM from sz"
fi
echo "all terminal transfers passed"
