#!/usr/bin/env bash
# The main job on its built-in default: builds the toolkit and runs `sioxfer demo`, a YMODEM
# transfer of a generated file over a virtual null-modem cable paced at 115200 bit/s. The build
# is quiet: its log is shown only when it fails.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/deps.sh"
BUILD=$ROOT/build/demo
mkdir -p "$BUILD"
LOG=$BUILD/build.log
ensure_packages "${BUILD_PACKAGES[@]}" >"$LOG" 2>&1 || true
echo "building the toolkit (log: $LOG) ..."
if ! configure_and_build "$BUILD" -DTOOLKIT_TESTS=OFF >>"$LOG" 2>&1; then
  cat "$LOG" >&2
  echo "the build failed; its log is above and in $LOG" >&2
  exit 1
fi
exec "$BUILD/tools/sioxfer/sioxfer" demo "$@"
