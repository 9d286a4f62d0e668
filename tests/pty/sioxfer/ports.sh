#!/usr/bin/env bash
# sioxfer ports and --port by name: the listing read from a fabricated sysfs and /dev (two USB
# adapters, a UART, a ttyS without one, a virtual console, a busy pseudo-terminal), and the
# machine's own pseudo-terminals held by a running sioxfer; --port usb:SERIAL, usb:VID:PID and
# /dev/serial/by-id names.
#   ports.sh SIOXFER NULLMODEM
. "$(dirname "$0")/lib.sh"

R=$WORK/root
# dir PATH FILE=VALUE...: a sysfs folder with its attribute files
dir() {
  local d=$R$1
  shift
  mkdir -p "$d"
  local kv
  for kv in "$@"; do printf '%s\n' "${kv#*=}" >"$d/${kv%%=*}"; done
}
# tty CLASS_NAME DEVICE_DIR: /sys/class/tty/NAME -> DEVICE_DIR/tty/NAME, its device link
tty_node() {
  local name=$1 device=$2
  mkdir -p "$R$device/tty/$name" "$R/sys/class/tty" "$R/dev"
  ln -s "../../..$device/tty/$name" "$R/sys/class/tty/$name"
  ln -s "../../../$(basename "$device")" "$R$device/tty/$name/device"
  : >"$R/dev/$name"
}
driver() {  # DEVICE_DIR DRIVER [SUBSYSTEM]
  mkdir -p "$R/sys/bus/${3:-usb}/drivers/$2" "$R/sys/bus/${3:-usb}"
  ln -s "$R/sys/bus/${3:-usb}/drivers/$2" "$R$1/driver"
  ln -s "$R/sys/bus/${3:-usb}" "$R$1/subsystem"
}

step "a fabricated machine"
usb=/sys/devices/pci0000:00/0000:00:14.0/usb1
dir "$usb/1-2" idVendor=0403 idProduct=6001 manufacturer=FTDI "product=FT232R USB UART" serial=A12345
dir "$usb/1-2/1-2:1.0"
dir "$usb/1-2/1-2:1.0/ttyUSB0"
tty_node ttyUSB0 "$usb/1-2/1-2:1.0/ttyUSB0"
driver "$usb/1-2/1-2:1.0/ttyUSB0" ftdi_sio usb-serial
dir "$usb/1-3" idVendor=2341 idProduct=0043 "manufacturer=Arduino (www.arduino.cc)" serial=7563331
dir "$usb/1-3/1-3:1.0"
tty_node ttyACM0 "$usb/1-3/1-3:1.0"
driver "$usb/1-3/1-3:1.0" cdc_acm
# ttyS0 with a UART (type 4, 16550A) behind the serial core's port layer; ttyS1 without one
dir /sys/devices/pnp0/00:04
driver /sys/devices/pnp0/00:04 serial pnp
dir /sys/devices/pnp0/00:04/00:04:0
dir /sys/devices/pnp0/00:04/00:04:0/00:04:0.0
tty_node ttyS0 /sys/devices/pnp0/00:04/00:04:0/00:04:0.0
driver /sys/devices/pnp0/00:04/00:04:0/00:04:0.0 port serial-base
printf '4\n' >"$R/sys/devices/pnp0/00:04/00:04:0/00:04:0.0/tty/ttyS0/type"
dir /sys/devices/platform/serial8250/serial8250:0
tty_node ttyS1 /sys/devices/platform/serial8250/serial8250:0
printf '0\n' >"$R/sys/devices/platform/serial8250/serial8250:0/tty/ttyS1/type"
mkdir -p "$R/sys/devices/virtual/tty/tty1"
ln -s ../../devices/virtual/tty/tty1 "$R/sys/class/tty/tty1"
mkdir -p "$R/dev/serial/by-id" "$R/dev/serial/by-path"
ln -s ../../ttyUSB0 "$R/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0"
ln -s ../../ttyUSB0 "$R/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"
ln -s ../../ttyACM0 "$R/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_7563331-if00"
# a pseudo-terminal locked by a living minicom; a stale lock on ttyUSB0 (its process is gone)
mkdir -p "$R/dev/pts" "$R/run/lock" "$R/proc/4242"
: >"$R/dev/pts/5"
: >"$R/dev/pts/6"
printf '%10d\n' 4242 >"$R/run/lock/LCK..pts_5"
printf 'minicom\n' >"$R/proc/4242/comm"
printf '%10d\n' 4343 >"$R/run/lock/LCK..ttyUSB0"

expect 0 fabricated env SIOXFER_ROOT="$R" "$SIOXFER" ports
cat "$WORK/fabricated.out"
# block DEVICE: the lines of one device in the listing
block() { awk -v d="$1" '$1 == d { on = 1; print; next } /^[^ ]/ { on = 0 } on' "$WORK/fabricated.out"; }
[ "$(grep -c '^/dev/' "$WORK/fabricated.out")" = 4 ] || fail "not four devices listed"
block /dev/ttyUSB0 | grep -qF '    FTDI FT232R USB UART, USB 0403:6001, serial A12345, driver ftdi_sio' ||
  fail "ttyUSB0's identity"
block /dev/ttyUSB0 | grep -qF '    by-id:   /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0' ||
  fail "ttyUSB0's by-id name"
block /dev/ttyUSB0 | grep -qF '    by-path: /dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0' ||
  fail "ttyUSB0's by-path name"
block /dev/ttyUSB0 | grep -qF '    --port usb:A12345' || fail "ttyUSB0's steady name"
! block /dev/ttyUSB0 | grep -q busy || fail "a stale lock made ttyUSB0 busy"
block /dev/ttyACM0 | grep -qF '    Arduino (www.arduino.cc), USB 2341:0043, serial 7563331, driver cdc_acm' ||
  fail "ttyACM0's identity"
block /dev/ttyS0 | grep -qE '^/dev/ttyS0 +COM1$' || fail "ttyS0 is not COM1"
block /dev/ttyS0 | grep -qF '    driver serial' || fail "ttyS0's driver (not the serial core's port layer)"
block /dev/pts/5 | grep -qF '    busy:    locked by process 4242 (minicom)' || fail "the busy pseudo-terminal"
! grep -qE '^/dev/(ttyS1|tty1|pts/6)' "$WORK/fabricated.out" || fail "a device without a UART, a console or an idle pty was listed"

step "--port usb:SERIAL, usb:VENDOR:PRODUCT and a by-id name choose the device"
# The fabricated devices are plain files: sioxfer finds them and then says they are no devices.
random_file "$WORK/f.bin" 100
expect 1 by-serial env SIOXFER_ROOT="$R" "$SIOXFER" send --port usb:A12345 "$WORK/f.bin"
says by-serial "$R/dev/ttyUSB0 is not a serial device"
expect 1 by-ids env SIOXFER_ROOT="$R" "$SIOXFER" send --port usb:2341:0043 "$WORK/f.bin"
says by-ids "$R/dev/ttyACM0 is not a serial device"
expect 1 no-such env SIOXFER_ROOT="$R" "$SIOXFER" send --port usb:NOPE "$WORK/f.bin"
says no-such "unknown port usb:NOPE: no USB serial adapter with the serial number NOPE is plugged in"
# a second adapter of the same kind: vendor:product no longer names one
dir "$usb/1-4" idVendor=0403 idProduct=6001 manufacturer=FTDI "product=FT232R USB UART" serial=B777
dir "$usb/1-4/1-4:1.0/ttyUSB1"
tty_node ttyUSB1 "$usb/1-4/1-4:1.0/ttyUSB1"
expect 1 two env SIOXFER_ROOT="$R" "$SIOXFER" send --port usb:0403:6001 "$WORK/f.bin"
says two "usb:0403:6001 names 2 adapters: /dev/ttyUSB0 (usb:A12345) /dev/ttyUSB1 (usb:B777)"
expect 1 by-id "$SIOXFER" send --port "$R/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0" "$WORK/f.bin"
says by-id "is not a serial device"

step "the machine's own pseudo-terminals: a cable's end held by a running sioxfer is busy"
start_cable
run_bg holder "$SIOXFER" receive --port "$B" "$WORK/out-held"
mkdir -p "$WORK/out-held"
pty=$(readlink -f "$B")
for i in $(seq 50); do grep -q Waiting "$WORK/holder.err" && break; sleep 0.1; done
expect 0 machine "$SIOXFER" ports
awk -v d="$pty" '$1 == d { on = 1; print; next } /^[^ ]/ { on = 0 } on' "$WORK/machine.out" >"$WORK/held"
grep -qE "^    busy:    locked by process $BG_PID \(sioxfer\)$" "$WORK/held" ||
  { cat "$WORK/machine.out" >&2; fail "$pty is not listed as held by sioxfer $BG_PID"; }
# by its link, the cable's end is the same device
expect 1 by-link "$SIOXFER" send --port "$B" "$WORK/f.bin"
says by-link "device busy"
kill -INT "$BG_PID"
wait_bg holder
echo "all ports cases passed"
