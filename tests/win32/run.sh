#!/usr/bin/env bash
# The Windows DLLs under Wine.
#
#   tests/win32/run.sh WIN_BUILD_DIR [LINUX_BUILD_DIR]
#   tests/win32/run.sh LINUX_BUILD_DIR            (the Windows build then goes to DIR/win32)
#
# Builds OVIK32.dll, BRESK32.dll, TAMBEL32.dll and the test application wintest.exe with the
# MinGW-w64 toolchain, checks their export and import tables, and runs wintest under Wine in a
# prefix of its own whose COM ports are pseudo-terminals of the virtual null-modem cable. The
# peers on the Linux side are the Linux build (sioxfer) and lrzsz (sx, rx, sb, rb).
#
# Sections: set-up and installation; building; export and import tables; the Wine prefix and
# the cable; serial data path and line settings; transfers with the Linux build; transfers with
# lrzsz; summary. Every program runs under `timeout`.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
MINGW=i686-w64-mingw32

passed=0
failed=0
skipped=0
pass() { echo "PASS $*"; passed=$((passed + 1)); }
fail() { echo "FAIL $*"; failed=$((failed + 1)); }
skip() { echo "SKIP $*"; skipped=$((skipped + 1)); }
check() { # check NAME COMMAND...
  local name=$1; shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}
summary() {
  echo
  echo "win32: $passed passed, $failed failed, $skipped skipped"
  [ "$failed" -eq 0 ]
}

# ---- set-up and installation -------------------------------------------------------------
install-deps() {
  . "$ROOT/scripts/deps.sh"  # WIN32_PACKAGES, apt_get and apt_install (a log shown on failure)
  dpkg --add-architecture i386 &&
    { apt_get update -q >/dev/null 2>&1 || true; } &&
    apt_install --no-install-recommends "${WIN32_PACKAGES[@]}"
}

tools_present() {
  command -v $MINGW-g++ >/dev/null && command -v $MINGW-objdump >/dev/null &&
    command -v wine >/dev/null && command -v wineboot >/dev/null &&
    command -v wineserver >/dev/null && command -v sx >/dev/null && command -v rb >/dev/null &&
    command -v socat >/dev/null && [ -e /usr/lib/wine/wine ]  # the 32-bit loader (wine32)
}

if [ $# -lt 1 ]; then
  echo "usage: $0 WIN_BUILD_DIR [LINUX_BUILD_DIR]" >&2
  exit 2
fi
if ! tools_present; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "== installing MinGW-w64, Wine and lrzsz"
    install-deps || { echo "win32: installation failed"; exit 1; }
  else
    echo "win32: skipped: MinGW-w64 (i686), Wine (32-bit) or lrzsz missing; as root: $0 installs them"
    exit 0
  fi
fi

# Where the two builds are: a Linux build directory given alone gets the Windows build in win32/.
is_linux_build() { [ -f "$1/CMakeCache.txt" ] && ! grep -q '^CMAKE_TOOLCHAIN_FILE:.*mingw' "$1/CMakeCache.txt"; }
mkdir -p "$1"
FIRST=$(cd "$1" && pwd)
if is_linux_build "$FIRST"; then
  LINUX_BUILD=$FIRST
  WIN_BUILD=$FIRST/win32
else
  WIN_BUILD=$FIRST
  LINUX_BUILD=${2:-}
  if [ -z "$LINUX_BUILD" ] && is_linux_build "$(dirname "$FIRST")/main"; then
    LINUX_BUILD=$(dirname "$FIRST")/main
  fi
  [ -n "$LINUX_BUILD" ] || LINUX_BUILD=$WIN_BUILD/linux-peer
fi
GEN=()
command -v ninja >/dev/null && GEN=(-G Ninja)

# ---- building ------------------------------------------------------------------------------
echo "== Windows build in $WIN_BUILD"
if ! { cmake -S "$ROOT" -B "$WIN_BUILD" "${GEN[@]}" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
         -DTOOLKIT_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$WIN_BUILD/toolkit-configure.log" 2>&1 &&
       cmake --build "$WIN_BUILD" -j "$(nproc)" >"$WIN_BUILD/toolkit-build.log" 2>&1; }; then
  tail -40 "$WIN_BUILD/toolkit-configure.log" "$WIN_BUILD/toolkit-build.log"
  fail "Windows build"
  summary
  exit 1
fi
pass "Windows build"
OVIK=$WIN_BUILD/serial/OVIK32.dll
BRESK=$WIN_BUILD/xymodem/BRESK32.dll
TAMBEL=$WIN_BUILD/ascii/TAMBEL32.dll
WINTEST=$WIN_BUILD/tests/win32/wintest.exe

echo "== Linux peer programs from $LINUX_BUILD"
if [ ! -f "$LINUX_BUILD/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$LINUX_BUILD" "${GEN[@]}" -DTOOLKIT_TESTS=OFF >"$WIN_BUILD/toolkit-linux.log" 2>&1
fi
for target in nullmodem sioxfer; do
  cmake --build "$LINUX_BUILD" --target "$target" >>"$WIN_BUILD/toolkit-linux.log" 2>&1 ||
    echo "   ($target could not be built: see $WIN_BUILD/toolkit-linux.log)"
done
NULLMODEM=$(find "$LINUX_BUILD/tools" -name nullmodem -type f -perm -u+x 2>/dev/null | head -1)
SIOXFER=$(find "$LINUX_BUILD/tools" -name sioxfer -type f -perm -u+x 2>/dev/null | head -1)

# ---- export and import tables --------------------------------------------------------------
# "name ordinal" for each export of a DLL (objdump lists the name table by index from the base).
exports_of() {
  $MINGW-objdump -p "$1" | awk '
    /^Ordinal Base/ { base = $3 }
    /^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
    on && /^[ \t]*$/ { on = 0 }
    on { gsub(/[][]/, " "); print $2, $1 + base }' | sort -k2,2n
}
# "hint-or-ordinal name" of each import of one DLL from another ("<none>" for ordinal imports).
imports_of() { # imports_of DLL FROM
  $MINGW-objdump -p "$1" | awk -v from="$2" '
    /DLL Name:/ { on = ($3 == from); next }
    on && /vma:/ { next }
    on && /^[ \t]*$/ { on = 0 }
    on { print $2, $3 }'
}

expected_ovik32="SioBaud 1
SioBrkSig 2
SioCTS 3
SioDCD 4
SioDebug 5
SioDone 6
SioDSR 7
SioDTR 8
SioFlow 9
SioGetc 10
SioGets 11
SioInfo 12
SioParms 13
SioPutc 14
SioPuts 15
SioRead 16
SioReset 17
SioRI 18
SioRTS 19
SioRxClear 20
SioRxQue 21
SioStatus 22
SioTimer 23
SioTxClear 24
SioTxQue 25
SioUnGetc 26
SioWinError 27"

tables() {
  local got
  got=$(exports_of "$OVIK")
  if [ "$got" = "$expected_ovik32" ]; then pass "OVIK32 exports the 27 names at ordinals 1..27"
  else fail "OVIK32 exports"; diff <(echo "$expected_ovik32") <(echo "$got"); fi

  got=$(imports_of "$BRESK" OVIK32.dll)
  local ords names
  ords=$(echo "$got" | awk '{print $1}' | sort -n | tr '\n' ' ')
  names=$(echo "$got" | awk '$2 != "<none>"' | wc -l)
  if [ "$ords" = "3 10 14 20 26 " ] && [ "$names" -eq 0 ]; then
    pass "BRESK32 imports OVIK32 by ordinal only: 3 10 14 20 26"
  else fail "BRESK32 imports from OVIK32:"; echo "$got"; fi

  got=$(imports_of "$TAMBEL" OVIK32.dll | awk '{print $2}' | sort | tr '\n' ' ')
  if [ "$got" = "SioGetc SioPutc SioRxClear SioRxQue " ]; then
    pass "TAMBEL32 imports SioGetc SioPutc SioRxClear SioRxQue by name"
  else fail "TAMBEL32 imports from OVIK32: $got"; fi

  got=$(exports_of "$BRESK" | awk '{print $1}' | sort | tr '\n' ' ')
  [ "$got" = "xyAbort xyAcquire xyDebug xyDriver xyGetFileName xyGetHeaderName xyGetMessage xyGetParameter xyRelease xySetParameter xyStartRx xyStartTx " ] &&
    pass "BRESK32 exports its 12 names undecorated" || fail "BRESK32 exports: $got"
  got=$(exports_of "$TAMBEL" | awk '{print $1}' | sort | tr '\n' ' ')
  [ "$got" = "ascAbort ascDriver ascGetFileName ascGetMessage ascGetParameter ascInit ascStartRx ascStartTx " ] &&
    pass "TAMBEL32 exports its 8 names undecorated" || fail "TAMBEL32 exports: $got"

  # Only system DLLs beside our own: the compiler's runtime is linked in.
  local dlls
  dlls=$(for f in "$OVIK" "$BRESK" "$TAMBEL" "$WINTEST"; do $MINGW-objdump -p "$f" | awk '/DLL Name:/ {print $3}'; done |
         sort -u | grep -v -i -x -E 'kernel32.dll|msvcrt.dll|user32.dll|OVIK32.dll|BRESK32.dll|TAMBEL32.dll' | tr '\n' ' ')
  [ -z "$dlls" ] && pass "the DLLs need no runtime DLLs of the compiler" || fail "other DLLs needed: $dlls"
}
echo "== export and import tables"
tables

# ---- the Wine prefix and the cable --------------------------------------------------------
WORK=$(mktemp -d /tmp/toolkit-win32.XXXXXX)
export WINEPREFIX=$WORK/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
CABLE_PID=""
cleanup() {
  [ -n "$CABLE_PID" ] && kill "$CABLE_PID" 2>/dev/null
  wineserver -k >/dev/null 2>&1
  if [ "${KEEP_WORK:-0}" = 1 ] || [ "$failed" -ne 0 ]; then echo "(work files kept in $WORK)"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
BIN=$WORK/bin
mkdir -p "$BIN" "$WORK/data"
cp "$OVIK" "$BRESK" "$TAMBEL" "$WINTEST" "$BIN/"

echo "== Wine prefix in $WINEPREFIX"
if ! timeout 240 wineboot -i >"$WORK/wineboot.log" 2>&1; then
  fail "wineboot"; tail -20 "$WORK/wineboot.log"; summary; exit 1
fi
# COM1 and COM2: the two ends of one cable (the serial test). COM3: the Windows end of the
# transfer cable, whose Linux end is $WORK/linux3. COM16: a device that does not exist.
for n in 1 2 3; do
  timeout 60 wine reg add 'HKLM\Software\Wine\Ports' /v COM$n /d "$WORK/com$n" /f >>"$WORK/wine.log" 2>&1
done
timeout 60 wine reg add 'HKLM\Software\Wine\Ports' /v COM16 /d "$WORK/missing/tty" /f >>"$WORK/wine.log" 2>&1
# The device map is read when the prefix's services start: restart them, then keep one server.
timeout 30 wineserver -k >>"$WORK/wine.log" 2>&1
timeout 30 wineserver -w >>"$WORK/wine.log" 2>&1
wineserver -p >>"$WORK/wine.log" 2>&1

wt() { (cd "${WT_DIR:-$BIN}" && timeout "${WT_TIME:-300}" wine "$BIN/wintest.exe" "$@"); }

cable_up() { # cable_up LINK_A LINK_B [LOG NAME]
  cable_down
  rm -f "$1" "$2"
  CABLE_LOG=$WORK/cable-${3:-$(basename "$1")}.log
  if [ -n "$NULLMODEM" ]; then
    "$NULLMODEM" "$1" "$2" >"$CABLE_LOG" 2>&1 &
  else
    socat pty,link="$1",raw,echo=0 pty,link="$2",raw,echo=0 >"$CABLE_LOG" 2>&1 &
  fi
  CABLE_PID=$!
  for _ in $(seq 1 100); do
    [ -e "$1" ] && [ -e "$2" ] && return 0
    sleep 0.05
  done
  echo "cable did not come up:"; cat "$CABLE_LOG"; return 1
}
cable_down() {
  if [ -n "$CABLE_PID" ]; then kill "$CABLE_PID" 2>/dev/null; wait "$CABLE_PID" 2>/dev/null; CABLE_PID=""; fi
}

# ---- serial data path and line settings -----------------------------------------------------
# Each row is BAUD:PARITY:DATA:STOP:FLOW as wintest takes it; the pty's termios must show it.
# A pseudo-terminal holds 8 data bits without parity only (the kernel clears PARENB and sets
# CS8), and Wine then refuses later settings that ask for more, so the rows stay within that.
ROWS=(9600:N:8:2:N 115200:N:8:1:H 1200:N:8:1:S 38400:N:8:2:H 57600:N:8:1:S 19200:N:8:1:N)
row_flags() {
  local baud parity data stop flow
  IFS=: read -r baud parity data stop flow <<<"$1"
  echo "speed=$baud cs$data"
  case $parity in
    N) echo "-parenb" ;;
    O) echo "parenb parodd -cmspar" ;;
    E) echo "parenb -parodd -cmspar" ;;
    M) echo "parenb parodd cmspar" ;;
    S) echo "parenb -parodd cmspar" ;;
  esac
  [ "$stop" = 2 ] && echo "cstopb" || echo "-cstopb"
  case $flow in
    H) echo "crtscts -ixon -ixoff" ;;
    S) echo "-crtscts ixon ixoff" ;;
    N) echo "-crtscts -ixon -ixoff" ;;
  esac
  echo "-icanon -echo"
}
check_termios() { # check_termios DEVICE ROW
  local tokens want missing=""
  tokens=$(stty -F "$1" -a 2>&1 | sed -e 's/speed \([0-9]*\) baud/speed=\1/' | tr ' ;\t' '\n\n\n' | sed '/^$/d')
  for want in $(row_flags "$2"); do
    grep -qx -- "$want" <<<"$tokens" || missing+=" $want"
  done
  if [ -z "$missing" ]; then pass "line $2 reads back from the pty's termios"
  else fail "line $2: termios lacks$missing"; stty -F "$1" -a; fi
}

serial_test() {
  cable_up "$WORK/com1" "$WORK/com2" || { fail "serial: cable"; return; }
  local line rc
  coproc WINTEST_CO { WT_TIME=120 wt serial 0 1 "${ROWS[@]}" 2>>"$WORK/wine.log"; }
  local out=${WINTEST_CO[0]} in=${WINTEST_CO[1]} pid=$WINTEST_CO_PID
  : >"$WORK/serial.log"
  while IFS= read -r -t 60 -u "$out" line; do
    line=${line%$'\r'}
    echo "$line" >>"$WORK/serial.log"
    case $line in
      "LINE "*" set")
        local row=${line#LINE }; row=${row% set}
        check_termios "$WORK/com1" "$row"
        echo go >&"$in" ;;
      "modem "*) echo "   $line" ;;
    esac
  done
  wait "$pid"; rc=$?
  grep '^FAIL' "$WORK/serial.log"
  local oks; oks=$(grep -c '^ok' "$WORK/serial.log")
  if [ "$rc" -eq 0 ] && ! grep -q '^FAIL' "$WORK/serial.log"; then
    pass "serial data path under Wine ($oks checks: characters, blocks, push-back, queues, errors)"
  else fail "serial data path under Wine (exit $rc)"; fi
  cable_down
}

# ---- transfers --------------------------------------------------------------------------------
make_file() { # make_file PATH SIZE: a reproducible binary file
  LC_ALL=C awk -v n="$2" 'BEGIN { srand(n); for (i = 0; i < n; i++) printf "%c", int(rand() * 256) }' \
    </dev/null >"$1"
  [ "$(stat -c %s "$1")" -eq "$2" ] || head -c "$2" /dev/urandom >"$1"
}
# XMODEM carries whole 128-byte blocks: the copy is the file padded with 0x1A.
same_padded() { # same_padded ORIGINAL COPY
  local n m pad
  n=$(stat -c %s "$1"); m=$(stat -c %s "$2") || return 1
  pad=$(( (128 - n % 128) % 128 ))
  [ "$m" -eq $((n + pad)) ] && cmp -s -n "$n" "$1" "$2" &&
    [ "$(tail -c "$pad" "$2" | tr -d '\032' | wc -c)" -eq 0 ]
}
same() { cmp -s "$1" "$2"; }

# run_pair NAME WIN_DIR LINUX_DIR "WINTEST ARGS" "LINUX COMMAND": both ends at once, bounded.
run_pair() {
  local name wdir=$2 ldir=$3 wargs=$4 lcmd=$5 wrc lrc
  name=$(tr -c 'A-Za-z0-9\n' '_' <<<"$1")
  cable_up "$WORK/com3" "$WORK/linux3" "$name" || { fail "$name: cable"; return 1; }
  stty -F "$WORK/linux3" raw -echo 2>/dev/null
  # Both ends stay open here for the whole exchange, as a real port stays powered: the last
  # ACK that a program writes just before it exits must not go with its close.
  exec 8<>"$WORK/com3" 9<>"$WORK/linux3"
  mkdir -p "$wdir" "$ldir"
  (cd "$ldir" && exec timeout 120 bash -c "$lcmd") >"$WORK/$name.linux.log" 2>&1 8<&- 9<&- &
  local lpid=$!
  # shellcheck disable=SC2086
  WT_DIR=$wdir WT_TIME=150 wt $wargs >"$WORK/$name.win.log" 2>&1 8<&- 9<&-
  wrc=$?
  wait "$lpid"; lrc=$?
  sleep 0.2
  exec 8<&- 9<&-
  cable_down
  if [ "$wrc" -ne 0 ] || [ "$lrc" -ne 0 ]; then
    echo "   $name: Windows side exit $wrc, Linux side exit $lrc"
    tail -n 15 "$WORK/$name.win.log" "$WORK/$name.linux.log" | sed 's/^/   | /'
    return 1
  fi
}

# WIN32_ONLY=REGEX runs only the transfers whose names match.
selected() { [[ "$1" =~ ${WIN32_ONLY:-.} ]]; }

transfer() { # transfer NAME COMPARE ORIGINAL COPY WIN_DIR LINUX_DIR "WINTEST ARGS" "LINUX COMMAND"
  local name=$1 cmp=$2 orig=$3 copy=$4
  selected "$name" || return 0
  if run_pair "$name" "$5" "$6" "$7" "$8" && "$cmp" "$orig" "$copy"; then pass "$name"
  else
    [ -f "$copy" ] && echo "   $name: $(stat -c %s "$orig") bytes sent, $(stat -c %s "$copy") received"
    fail "$name"
  fi
}

linux_build_transfers() {
  if [ -z "$SIOXFER" ]; then
    skip "transfers with the Linux build: sioxfer was not built"
    return
  fi
  local d=$WORK/data L="$SIOXFER"
  make_file "$d/y5000.bin" 5000
  make_file "$d/x1000.bin" 1000
  make_file "$d/from-linux.bin" 7000
  # a text with line ends, tabs and all printable characters, but none of XON, XOFF, CAN
  { for i in $(seq 1 60); do printf 'line %d\tof the ASCII test: %s\r\n' "$i" "$(printf '%*s' $((i % 40)) '' | tr ' ' '#')"; done; } >"$d/text.txt"
  transfer "YMODEM BRESK32 (Wine) -> sioxfer (Linux)" same "$d/y5000.bin" "$WORK/lx-y/y5000.bin" \
    "$d" "$WORK/lx-y" "xysend 2 1 y5000.bin" \
    "'$L' receive --ymodem --port '$WORK/linux3' -q ."
  transfer "XMODEM BRESK32 (Wine) -> sioxfer (Linux)" same_padded "$d/x1000.bin" "$WORK/lx-x/x1000.bin" \
    "$d" "$WORK/lx-x" "xysend 2 0 x1000.bin" \
    "'$L' receive --xmodem --port '$WORK/linux3' -q x1000.bin"
  transfer "YMODEM sioxfer (Linux) -> BRESK32 (Wine)" same "$d/from-linux.bin" "$WORK/w-y/from-linux.bin" \
    "$WORK/w-y" "$d" "xyrecv 2 1 C" \
    "'$L' send --ymodem --port '$WORK/linux3' -q from-linux.bin"
  transfer "ASCII TAMBEL32 (Wine) -> sioxfer (Linux)" same "$d/text.txt" "$WORK/lx-a/text.txt" \
    "$d" "$WORK/lx-a" "ascsend 2 text.txt 0 26" \
    "'$L' receive --ascii --end-char 26 --quiet-wait 5 --port '$WORK/linux3' -q text.txt"
  transfer "ASCII sioxfer (Linux) -> TAMBEL32 (Wine)" same "$d/text.txt" "$WORK/w-a/text.txt" \
    "$WORK/w-a" "$d" "ascrecv 2 text.txt 26 5" \
    "sleep 2; '$L' send --ascii --end-char 26 --port '$WORK/linux3' -q text.txt"
}

# lrzsz restores its terminal at exit with tcflush(TCIOFLUSH), which on a pseudo-terminal also
# throws away what it has just written and the cable has not yet read: the receivers' last ACK.
# So lrzsz talks through socat over a socket pair, and socat alone holds the pty.
lrz() { # lrz "COMMAND": the lrzsz command line, run in the current directory
  printf "socat -b 1024 FILE:'%s',raw,echo=0 EXEC:'%s'" "$WORK/linux3" "$1"
}

lrzsz_transfers() {
  local d=$WORK/data
  make_file "$d/xc3000.bin" 3000
  make_file "$d/yb9000.bin" 9000
  make_file "$d/sx2000.bin" 2000
  make_file "$d/sb1.bin" 4000
  make_file "$d/sb2.bin" 300
  transfer "XMODEM CRC BRESK32 (Wine) -> rx" same_padded "$d/xc3000.bin" "$WORK/rx/xc3000.bin" \
    "$d" "$WORK/rx" "xysend 2 0 xc3000.bin" "$(lrz 'rx -c xc3000.bin')"
  transfer "XMODEM CRC sx -> BRESK32 (Wine)" same_padded "$d/sx2000.bin" "$WORK/w-sx/sx2000.bin" \
    "$WORK/w-sx" "$d" "xyrecv 2 0 C sx2000.bin" "$(lrz 'sx sx2000.bin')"
  transfer "XMODEM checksum sx -> BRESK32 (Wine)" same_padded "$d/sx2000.bin" "$WORK/w-sxn/sx2000.bin" \
    "$WORK/w-sxn" "$d" "xyrecv 2 0 N sx2000.bin" "$(lrz 'sx sx2000.bin')"
  transfer "YMODEM batch BRESK32 (Wine) -> rb" same "$d/yb9000.bin" "$WORK/rb/yb9000.bin" \
    "$d" "$WORK/rb" "xysend 2 1 yb9000.bin" "$(lrz 'rb')"
  local name="YMODEM batch of two files sb -> BRESK32 (Wine)"
  selected "$name" || return 0
  if run_pair "$name" "$WORK/w-sb" "$d" "xyrecv 2 1 C" "$(lrz 'sb sb1.bin sb2.bin')" &&
     same "$d/sb1.bin" "$WORK/w-sb/sb1.bin" && same "$d/sb2.bin" "$WORK/w-sb/sb2.bin"; then
    pass "$name"
  else fail "$name"; ls -l "$WORK/w-sb"; fi
  # Windows names ignore case: a second name that differs only in case is a repeat of the
  # batch, kept beside the first as NAME.1 (on Linux the two are two files).
  name="YMODEM batch sb -> BRESK32 (Wine): names differing only in case"
  selected "$name" || return 0
  mkdir -p "$d/upper" "$d/lower"
  make_file "$d/upper/CASE.TXT" 500
  make_file "$d/lower/case.txt" 600
  if run_pair "$name" "$WORK/w-case" "$d" "xyrecv 2 1 C" "$(lrz 'sb upper/CASE.TXT lower/case.txt')" &&
     same "$d/upper/CASE.TXT" "$WORK/w-case/CASE.TXT" && same "$d/lower/case.txt" "$WORK/w-case/case.txt.1"; then
    pass "$name"
  else fail "$name"; ls -l "$WORK/w-case"; fi
}

echo "== serial data path and line settings (COM1 <-> COM2)"
if selected "serial"; then serial_test; fi
# The drivers take CtsPacing from SioCTS when a transfer starts. Wine refuses the modem-status
# query on a pseudo-terminal (TIOCMGET fails there), and OVIK32 reads a refused query as all
# lines off; this reports what this Wine says rather than assuming it.
modem_report() {
  local out cts
  cable_up "$WORK/com3" "$WORK/linux3" || return
  out=$(WT_TIME=60 wt modem 2 2>>"$WORK/wine.log" | tr -d '\r')
  cable_down
  echo "$out" | grep '^modem' | sed 's/^/   /'
  cts=$(echo "$out" | sed -n 's/^modem .*CTS=\([0-9-]*\).*/\1/p')
  case $cts in
    0) echo "   CTS reads off under Wine on a pty: CtsPacing stays off, so CTS pacing is not exercised here" ;;
    "") fail "modem status could not be read" ;;
    *) echo "   CTS reads on ($cts) under Wine on a pty: the transfers below run with CtsPacing on" ;;
  esac
}
echo "== modem status under Wine on a pty"
modem_report
echo "== transfers with the Linux build"
linux_build_transfers
echo "== transfers with lrzsz"
lrzsz_transfers
summary
