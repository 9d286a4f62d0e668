#!/usr/bin/env bash
# Runs every test layer: unit (simulated line and clock), pty (kernel pseudo-terminals and the
# virtual cable), interop (lrzsz as the peer), the unit tests and the libraries' own tests on
# pseudo-terminals again under the address and undefined-behaviour sanitizers, the tests where
# threads drive ports under the thread sanitizer, the installed package as an application uses
# it, the Windows DLLs under Wine, and the fuzz targets for a bounded time. Exits non-zero when
# anything fails.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/deps.sh"
OUT=${TOOLKIT_BUILD_ROOT:-$ROOT/build}
failed=()
step() { echo; echo "=== $1"; }
check() {
  local name=$1; shift
  if "$@"; then echo "--- $name: passed"; return 0; fi
  echo "--- $name: FAILED"; failed+=("$name"); return 1
}

ensure_packages "${BUILD_PACKAGES[@]}" || { echo "cannot build without these packages"; exit 1; }
ensure_packages "${TRANSFER_PACKAGES[@]}" || echo "interop tests will be skipped"

step "build"
check build configure_and_build "$OUT/main" -DTOOLKIT_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo || { echo "build failed"; exit 1; }

step "unit, pty and interop tests"
check tests ctest --test-dir "$OUT/main" --output-on-failure -j 4 --timeout 600

step "unit tests under the sanitizers"
check sanitizer-build configure_and_build "$OUT/asan" -DTOOLKIT_TESTS=ON -DTOOLKIT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug &&
  check sanitizer-tests ctest --test-dir "$OUT/asan" -L unit --output-on-failure -j 4 --timeout 600 &&
  check sanitizer-pty ctest --test-dir "$OUT/asan" --output-on-failure -j 4 --timeout 120 \
    -R '^(platform\.pty|ovik32\.pty|tambel32\.PtyTransfer|network)\.|^pty_transfer_(ymodem|xmodem-crc)$'

step "threads under the thread sanitizer"
tsan_build() {
  cmake -S "$ROOT" -B "$OUT/tsan" -DTOOLKIT_TESTS=ON -DTOOLKIT_TSAN=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null &&
    cmake --build "$OUT/tsan" -j "$(nproc)" --target platform_pty_tests ovik32_pty_tests \
      ovik32_first_use_threads_test >/dev/null
}
# The tests where threads drive ports, and two threads making their first calls at once; a
# fork from a threaded process is left out (the sanitizer does not support it).
check tsan-build tsan_build &&
  check tsan-tests env TSAN_OPTIONS=halt_on_error=1 timeout 300 \
    "$OUT/tsan/tests/pty/platform/platform_pty_tests" --gtest_filter='PtyThreads.*' &&
  check tsan-tests-serial env TSAN_OPTIONS=halt_on_error=1 timeout 300 \
    "$OUT/tsan/tests/pty/serial/ovik32_pty_tests" --gtest_filter='*HeldPort*:*SoftwareFlow*:*TwoThreads*-*/Fork' &&
  check tsan-first-use env TSAN_OPTIONS=halt_on_error=1 timeout 300 \
    "$OUT/tsan/tests/unit/serial/ovik32_first_use_threads_test"

step "installed package"
# As a user builds it: no tests, so no test hooks in the libraries (a test build refuses to
# install).
check release-build configure_and_build "$OUT/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
  check install bash "$ROOT/tests/install/check.sh" "$OUT/release" "$OUT/install-check"

if [ -f "$ROOT/tests/win32/run.sh" ]; then
  step "Windows DLLs under Wine"
  check win32 bash "$ROOT/tests/win32/run.sh" "$OUT/win32"
fi

step "packages (.deb, and the zip of the Windows DLLs when they were built)"
ensure_packages "${PACKAGE_PACKAGES[@]}" || true
check packages bash "$ROOT/tests/install/packages.sh" "$OUT/release" "$OUT/win32"

if [ -f "$ROOT/tests/fuzz/run.sh" ]; then
  step "fuzzing"
  ensure_packages "${FUZZ_PACKAGES[@]}" || true
  check fuzz bash "$ROOT/tests/fuzz/run.sh" "$OUT/fuzz"
fi

echo
if [ ${#failed[@]} -ne 0 ]; then echo "FAILED: ${failed[*]}"; exit 1; fi
echo "all tests passed"
