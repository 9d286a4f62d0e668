#!/usr/bin/env bash
# Makes the Debian package of a Linux build and, when a Windows build is given and exists, the
# zip of the DLLs, and checks that each holds what a user installs.
set -euo pipefail
LINUX_BUILD=$1
WIN_BUILD=${2:-}

(cd "$LINUX_BUILD" && cpack -G DEB >/dev/null)
deb=$(ls "$LINUX_BUILD"/siotoolkit-*.deb | head -n 1)
listing=$(dpkg-deb -c "$deb")
# Each library under its soname (libovik32.so.1, a link to the versioned file) and the
# development link (libovik32.so); a link shows in the listing as "NAME -> TARGET".
for f in usr/bin/sioxfer usr/include/ovik32.h usr/include/bresk32.h usr/include/tambel32.h \
         usr/lib/libovik32.so usr/lib/libbresk32.so usr/lib/libtambel32.so usr/lib/libovikplat.so \
         usr/lib/libovik32.so.1 usr/lib/libbresk32.so.1 usr/lib/libtambel32.so.1 \
         usr/lib/libovikplat.so.1 \
         usr/lib/pkgconfig/ovik32.pc usr/lib/cmake/ovik32/ovik32Config.cmake \
         usr/share/man/man1/sioxfer.1; do
  grep -Eq "\./$f( -> .*)?\$" <<<"$listing" || { echo "missing from $deb: $f"; exit 1; }
done
# The sonames that the libraries and sioxfer ask for are the ones the package holds.
dir=$(mktemp -d)
dpkg-deb -x "$deb" "$dir"
for f in "$dir"/usr/lib/libovik32.so "$dir"/usr/lib/libbresk32.so "$dir"/usr/lib/libtambel32.so; do
  name=$(basename "$f")
  objdump -p "$f" | grep -q "SONAME *$name\.1\$" || { echo "$name: soname is not $name.1"; exit 1; }
done
# sioxfer carries the libraries' code itself and asks for none of them; each library asks for
# those below it.
needed=$(objdump -p "$dir/usr/bin/sioxfer" | awk '/NEEDED/ {print $2}')
! grep -Eq '^lib(ovik32|bresk32|tambel32|ovikplat)\.so' <<<"$needed" ||
  { echo "sioxfer asks for a shared library of the toolkit: $needed"; exit 1; }
for pair in bresk32:ovik32 bresk32:ovikplat tambel32:ovik32 ovik32:ovikplat; do
  lib=lib${pair%%:*}.so below=lib${pair#*:}.so.1
  objdump -p "$dir/usr/lib/$lib" | awk '/NEEDED/ {print $2}' | grep -qx "$below" ||
    { echo "$lib does not ask for $below"; exit 1; }
  [ -e "$dir/usr/lib/$below" ] || { echo "$below is not in $deb"; exit 1; }
done
# The test hooks (simulated devices, virtual clock, injected faults) stay out of what ships.
hooks=$(nm -D --defined-only -C "$dir/usr/lib/libovikplat.so" | grep -c 'plat::testing' || true)
[ "$hooks" = 0 ] || { echo "libovikplat.so in $deb exports $hooks test hooks (plat::testing)"; exit 1; }
rm -rf "$dir"
echo "package: $deb"

if [ -n "$WIN_BUILD" ] && [ -f "$WIN_BUILD/CPackConfig.cmake" ]; then
  (cd "$WIN_BUILD" && cpack -G ZIP >/dev/null)
  zip=$(ls "$WIN_BUILD"/siotoolkit-*.zip | head -n 1)
  names=$(python3 -c 'import sys,zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$zip")
  for f in bin/OVIK32.dll bin/BRESK32.dll bin/TAMBEL32.dll lib/libOVIK32.dll.a \
           lib/libBRESK32.dll.a lib/libTAMBEL32.dll.a include/ovik32.h include/toolkit_call.h; do
    grep -q "/$f\$" <<<"$names" || { echo "missing from $zip: $f"; exit 1; }
  done
  echo "package: $zip"
fi
