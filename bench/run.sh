#!/bin/sh
# Builds the tools and the benchmark, then runs it; arguments go to xfer_bench unchanged.
#   bench/run.sh                         the default plan (about 25 minutes)
#   bench/run.sh --rates 115200 --sizes 1M --csv results.csv
# BUILD_DIR picks the build directory (default: build-bench beside this folder's parent).
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-bench}
for tool in sx rx sb rb socat; do
  command -v "$tool" >/dev/null 2>&1 || { echo "run.sh: $tool is missing (Debian packages lrzsz and socat)" >&2; exit 2; }
done
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target xfer_bench >/dev/null
exec "$build/bench/xfer_bench" --build "$build" "$@"
