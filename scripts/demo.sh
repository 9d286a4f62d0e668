#!/usr/bin/env bash
# The main job on its built-in default: builds the toolkit and runs `sioxfer demo`, a YMODEM
# transfer of a generated file over a virtual null-modem cable paced at 115200 bit/s.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}" || true
configure_and_build "$ROOT/build/demo" -DTOOLKIT_TESTS=OFF
exec "$ROOT/build/demo/tools/sioxfer/sioxfer" demo "$@"
