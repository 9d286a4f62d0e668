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
    # another install may hold the dpkg lock for a while
    for _ in $(seq 1 60); do
      fuser /var/lib/dpkg/lock-frontend >/dev/null 2>&1 || break
      sleep 5
    done
    if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"; then
      apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
    fi
  else
    echo "== missing packages (install them as root): ${missing[*]}"
    return 1
  fi
}

BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev)
TRANSFER_PACKAGES=(lrzsz socat picocom minicom tmux ser2net)
FUZZ_PACKAGES=(clang libclang-rt-14-dev)

# configure_and_build DIR [cmake options...]
configure_and_build() {
  local dir=$1; shift
  local gen=()
  command -v ninja >/dev/null && gen=(-G Ninja)
  cmake -S "$ROOT" -B "$dir" "${gen[@]}" "$@" >/dev/null && cmake --build "$dir" -j "$(nproc)"
}
