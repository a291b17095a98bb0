#!/usr/bin/env bash
# Builds the Debian package from the Release build (build/) and checks it with lintian:
# build/dov_<version>-1_amd64.deb. Fails when the build fails or lintian reports an error.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/bootstrap.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
rm -f build/dov_*.deb
(cd build && cpack -G DEB >/dev/null)
deb=$(ls build/dov_*.deb)
echo "package: $deb ($(du -h "$deb" | cut -f1))"
dpkg-deb --field "$deb" Depends
status=0
lintian --fail-on error --info "$deb" >build/lintian.txt 2>&1 || status=$?
cat build/lintian.txt
[ "$status" -eq 0 ] || echo "package: lintian reports errors" >&2
exit "$status"
