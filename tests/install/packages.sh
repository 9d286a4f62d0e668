#!/usr/bin/env bash
# Makes the Debian package of a Linux build and, when a Windows build is given and exists, the
# zip of the DLLs, and checks that each holds what a user installs.
set -euo pipefail
LINUX_BUILD=$1
WIN_BUILD=${2:-}

(cd "$LINUX_BUILD" && cpack -G DEB >/dev/null)
deb=$(ls "$LINUX_BUILD"/siotoolkit-*.deb | head -n 1)
listing=$(dpkg-deb -c "$deb")
for f in usr/bin/sioxfer usr/include/ovik32.h usr/include/bresk32.h usr/include/tambel32.h \
         usr/lib/libovik32.so usr/lib/libbresk32.so usr/lib/libtambel32.so \
         usr/lib/pkgconfig/ovik32.pc usr/lib/cmake/ovik32/ovik32Config.cmake \
         usr/share/man/man1/sioxfer.1; do
  grep -q "\./$f\$" <<<"$listing" || { echo "missing from $deb: $f"; exit 1; }
done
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
