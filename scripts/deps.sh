# Sourced by the scripts in this folder: makes sure the Debian packages a step needs are there.
# As root it installs what is missing with apt-get; otherwise it names the packages to install.

have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# ensure_packages PKG... : returns 0 when all are installed afterwards.
ensure_packages() {
  local missing=()
  for p in "$@"; do have_pkg "$p" || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "== installing: ${missing[*]}"
    apt_install "${missing[@]}"
  else
    echo "== missing packages (install them as root): ${missing[*]}"
    return 1
  fi
}

# apt-get that waits (up to 10 min) for another install holding the dpkg lock.
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"; }

# apt_install [APT OPTIONS] PKG...: installs, reading the package lists again if the first try
# fails. apt's output goes to a log that is shown (its end) only when the installation fails,
# so that the test log stays readable.
apt_install() {
  local log
  log=$(mktemp "${TMPDIR:-/tmp}/apt-install.XXXXXX")
  if apt_get install -y -q "$@" >"$log" 2>&1 ||
    { apt_get update -q && apt_get install -y -q "$@"; } >>"$log" 2>&1; then
    rm -f "$log"
    return 0
  fi
  tail -n 20 "$log"
  echo "== installing $* failed (apt's log: $log)"
  return 1
}

# What each step of the test command needs beyond a Debian minbase system (which has bash,
# coreutils, perl-base, mawk, util-linux's flock/setpriv/script, diffutils, dpkg):
# the build and the unit tests (binutils' nm and objdump come with g++);
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev)
# the pty, interop and network tests, also under the sanitizers: lrzsz and socat as peers,
# picocom and minicom in tmux, ser2net, python3 for the scripted RFC 2217 server and the
# ser2net test's helpers, procps for pgrep;
TRANSFER_PACKAGES=(lrzsz socat picocom minicom tmux ser2net python3 procps)
# the packages step (python3 reads the zip's listing);
PACKAGE_PACKAGES=(python3)
# the Windows DLLs under Wine (tests/win32/run.sh adds the i386 architecture first);
WIN32_PACKAGES=(g++-mingw-w64-i686 wine wine32:i386 wine64 lrzsz socat)
# the fuzz targets.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)

# configure_and_build DIR [cmake options...]
configure_and_build() {
  local dir=$1; shift
  local gen=()
  command -v ninja >/dev/null && gen=(-G Ninja)
  cmake -S "$ROOT" -B "$dir" "${gen[@]}" "$@" >/dev/null && cmake --build "$dir" -j "$(nproc)"
}
