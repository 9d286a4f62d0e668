#!/usr/bin/env bash
# Installs a build into a fresh prefix and builds a small application against it twice: with
# pkg-config and with find_package(ovik32). The application opens nothing; it only links and
# calls a few exports that need no port.
set -euo pipefail
BUILD=$1
WORK=$2
rm -rf "$WORK" && mkdir -p "$WORK"
PREFIX=$WORK/prefix
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null

cat > "$WORK/app.c" <<'C'
#include <stdio.h>
#include <ovik32.h>
#include <bresk32.h>
#include <tambel32.h>
int main(void) {
    if (SioInfo('V') != 0x23) return 1;
    if (SioGetc(16) != SIO_BAD_PORT_ID) return 2;
    if (xyDebug(6) != 2) return 3;
    if (ascGetParameter(3) != -1) return 4;
    puts("ok");
    return 0;
}
C
export PKG_CONFIG_PATH=$PREFIX/lib/pkgconfig
# shellcheck disable=SC2046
cc -o "$WORK/app-pc" "$WORK/app.c" $(pkg-config --cflags --libs ovik32 bresk32 tambel32) \
   -Wl,-rpath,"$PREFIX/lib"
"$WORK/app-pc"

mkdir -p "$WORK/cmake-app"
cp "$WORK/app.c" "$WORK/cmake-app/"
cat > "$WORK/cmake-app/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.16)
project(app C)
find_package(ovik32 REQUIRED)
add_executable(app app.c)
target_link_libraries(app ovik32::ovik32 ovik32::bresk32 ovik32::tambel32)
CM
cmake -S "$WORK/cmake-app" -B "$WORK/cmake-app/build" -DCMAKE_PREFIX_PATH="$PREFIX" >/dev/null
cmake --build "$WORK/cmake-app/build" >/dev/null
"$WORK/cmake-app/build/app"
