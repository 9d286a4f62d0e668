#!/usr/bin/env bash
# sioxfer as minicom's ZMODEM (and YMODEM) upload and download programs, with the README's
# protocol table as it stands (sioxfer found on the PATH), minicom driven through tmux as a
# person would (Ctrl-A S / Ctrl-A R, the protocol, the names); on the other end of the virtual
# cable a sioxfer, or lrzsz's sz. Files are compared byte for byte with their times.
#   terminal_minicom.sh SIOXFER NULLMODEM
# Exits 77 (skipped) when minicom or tmux is missing and cannot be installed.
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"
need_programs minicom tmux

TMUX_SOCKET=sioxfer-minicom-$$
term() { tmux -L "$TMUX_SOCKET" "$@"; }
trap 'term kill-server 2>/dev/null || true; cleanup' EXIT
# What the terminal shows now (minicom draws its windows over the screen).
screen_text() { term capture-pane -p -J; }

# wait_screen TEXT: until TEXT is on the screen (60 s at most).
wait_screen() {
  local i
  for i in $(seq 600); do
    screen_text | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  screen_text >&2
  fail "minicom's screen never showed '$1'"
}

# The protocol table and folders of the README, with sioxfer on the PATH.
mkdir -p "$WORK/bin" "$WORK/home" "$WORK/up" "$WORK/down" "$WORK/peer"
ln -s "$SIOXFER" "$WORK/bin/sioxfer"
sed -n '/^    pu pname1 /,/^    pu pprog6 /p' "$HERE/../../../README.md" | sed 's/^    //' >"$WORK/home/.minirc.dfl"
[ "$(grep -c '^pu ' "$WORK/home/.minirc.dfl")" = 12 ] || fail "the README's minicom table was not found"
printf 'pu fselw            No\npu updir            %s\npu downdir          %s\n' \
  "$WORK/up" "$WORK/down" >>"$WORK/home/.minirc.dfl"

start_cable
printf '#!/bin/sh\nexport HOME=%q PATH=%q\nexec minicom -o -D %q -b 115200\n' \
  "$WORK/home" "$WORK/bin:$PATH" "$A" >"$WORK/minicom.sh"
TERM=xterm term new-session -d -x 160 -y 50 "sh $WORK/minicom.sh; echo minicom has ended; sleep 600"
wait_screen "Press CTRL-A Z for help"

# transfer KEY PROTOCOL-ROW [NAMES]: Ctrl-A KEY, the protocol's row in the menu (1 first), the
# names at the prompt when there is one; then waits for the window's end.
transfer() {
  local i
  term send-keys C-a "$1"
  if [ "$1" = s ]; then wait_screen "[Upload]"; else wait_screen "[Download]"; fi
  for i in $(seq 2 "$2"); do term send-keys Down; done
  term send-keys Enter
  if [ $# -ge 3 ]; then
    wait_screen "Please enter file names"
    term send-keys -l -- "$3"
    term send-keys Enter
  fi
}

# The transfer's window ends: it may wait for a key ("READY: press any key to continue").
close_window() {
  local i
  for i in $(seq 600); do
    if screen_text | grep -qF "READY: press any key"; then term send-keys Space; sleep 0.2; fi
    screen_text | grep -qF "Press CTRL-C to quit" || return 0
    sleep 0.1
  done
  screen_text >&2
  fail "minicom's transfer window did not close"
}

telling_batch "$WORK/up"

step "ZMODEM upload from minicom to sioxfer: the telling sizes and a name with spaces"
run_bg peer "$SIOXFER" receive --zmodem --port "$B" "$WORK/peer"
transfer s 1 "${TELLING[*]:0:9} \"name with spaces.bin\""
wait_bg peer; [ "$BG_RC" = 0 ] || { cat "$WORK/peer.err" >&2; fail "the receiving sioxfer ended with $BG_RC"; }
same_telling "$WORK/up" "$WORK/peer" "ZMODEM upload"
wait_screen "Sent name with spaces.bin (5000 bytes)"
close_window

# minicom sees the sender's ZRQINIT and starts its ZMODEM download by itself.
step "ZMODEM download in minicom from sioxfer, started by minicom when it sees the sender"
run_bg peer "$SIOXFER" send --zmodem --port "$B" "${TELLING[@]/#/$WORK/up/}"
wait_bg peer; [ "$BG_RC" = 0 ] || { cat "$WORK/peer.err" >&2; fail "the sending sioxfer ended with $BG_RC"; }
close_window
same_telling "$WORK/up" "$WORK/down" "ZMODEM download"

if command -v sz >/dev/null && command -v socat >/dev/null; then
  step "ZMODEM download in minicom from lrzsz (sz)"
  find "$WORK/down" -mindepth 1 -delete
  printf '#!/bin/sh\ncd %q && exec sz z1025.bin z1048576.bin\n' "$WORK/up" >"$WORK/sz.sh"
  run_bg peer socat "OPEN:$B,raw,echo=0" "EXEC:sh $WORK/sz.sh"
  wait_bg peer; [ "$BG_RC" = 0 ] || { cat "$WORK/peer.err" >&2; fail "sz ended with $BG_RC"; }
  close_window
  for f in z1025.bin z1048576.bin; do cmp "$WORK/up/$f" "$WORK/down/$f" || fail "from sz: $f differs"; done
fi

step "YMODEM upload from minicom to sioxfer"
find "$WORK/peer" -mindepth 1 -delete
run_bg peer "$SIOXFER" receive --ymodem --port "$B" "$WORK/peer"
transfer s 2 "z1025.bin z8192.bin"
wait_bg peer; [ "$BG_RC" = 0 ] || { cat "$WORK/peer.err" >&2; fail "the receiving sioxfer ended with $BG_RC"; }
for f in z1025.bin z8192.bin; do cmp "$WORK/up/$f" "$WORK/peer/$f" || fail "YMODEM upload: $f differs"; done
close_window
echo "all minicom transfers passed"
