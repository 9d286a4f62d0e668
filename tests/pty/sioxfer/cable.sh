#!/usr/bin/env bash
# sioxfer cable and the names it is given: it takes a free name or a dangling link (left by a
# killed cable), refuses anything else and two names for one place, removes only the links it
# made, and names itself "sioxfer cable" in its messages.
#   cable.sh SIOXFER NULLMODEM
. "$(dirname "$0")/lib.sh"

# refused NAME ARGS...: sioxfer cable ARGS exits 1 at once, saying why as sioxfer cable.
refused() {
  local name=$1
  shift
  expect 1 "$name" "$SIOXFER" cable "$@"
  says "$name" "sioxfer cable: "
  ! grep -q nullmodem "$WORK/$name.err" || fail "$name: an internal name in $(cat "$WORK/$name.err")"
}

# cable_up NAME LINK_A LINK_B: a cable in the background, ready; its pid in CABLE_PID.
cable_up() {
  run_bg "$1" "$SIOXFER" cable "${@:2}"
  CABLE_PID=$BG_PID
  local i
  for i in $(seq 100); do grep -q '^ready' "$WORK/$1.out" && return 0; sleep 0.1; done
  cat "$WORK/$1.err" >&2
  fail "$1 did not get ready"
}

# cable_down NAME: stops it as Ctrl-C does; it exits 0.
cable_down() {
  kill -INT "$CABLE_PID"
  wait_bg "$1"
  [ "$BG_RC" = 0 ] || fail "$1 ended with $BG_RC"
}

cd "$WORK"
step "two names for one place are refused"
refused same-name x x
refused same-place x ./x
mkdir sub
refused same-place-2 sub/../y y
[ -z "$(find "$WORK" -type l)" ] || fail "a refused cable left links: $(find "$WORK" -type l)"

step "an existing file, folder or live link is refused and left as it was"
echo keep >file.txt
mkdir folder
echo target >target.txt
ln -s target.txt live
refused file file.txt b
refused folder folder b
refused live-link a live
[ "$(cat file.txt)" = keep ] && [ -d folder ] && [ "$(readlink live)" = target.txt ] ||
  fail "a refused name was changed"
[ ! -e a ] && [ ! -L a ] && [ ! -L b ] || fail "the link made before the refusal was left behind"
says live-link "live already exists"

step "a second cable on a running cable's names is refused and takes nothing from it"
cable_up first a b
target_a=$(readlink a)
target_b=$(readlink b)
refused second a b
refused second-b c b
[ "$(readlink a)" = "$target_a" ] && [ "$(readlink b)" = "$target_b" ] || fail "the second cable moved the links"
[ ! -L c ] || fail "the second cable left its link c"
# The first cable still carries bytes from one end to the other.
exec 7<>b
printf 'ping' >a
IFS= read -r -t 5 -n 4 got <&7 || true
exec 7<&-
[ "$got" = ping ] || fail "the first cable no longer carries bytes (got '$got')"
cable_down first
[ ! -L a ] && [ ! -L b ] || fail "the first cable left its links"
# A clean cable has no damage to replay: it prints no seed. A noisy one prints it.
! grep -q '^seed' "$WORK/first.out" || fail "a clean cable printed a seed: $(cat "$WORK/first.out")"
cable_up noisy a b --bit-errors 0.001
grep -q '^seed [0-9]' "$WORK/noisy.out" || fail "a noisy cable printed no seed: $(cat "$WORK/noisy.out")"
cable_down noisy

step "a dangling link (a killed cable's) is taken over and removed at the end"
ln -s /dev/pts/no-such-pty a
cable_up over a b
[ "$(readlink a)" != /dev/pts/no-such-pty ] && [ -c a ] || fail "the dangling link was not replaced"
cable_down over
[ ! -L a ] && [ ! -L b ] || fail "the cable left its links"
[ "$(cat target.txt)" = target ] || fail "target.txt changed"
echo "all cable cases passed"
