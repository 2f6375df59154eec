#!/bin/sh
# Builds the Debian packages kzbwriter and kzbwriter-sim into build/ and prints
# their paths, the writer first.
set -eu
cd "$(dirname "$0")/.."
scripts/build.sh build >&2
rm -f build/kzbwriter_*.deb build/kzbwriter-sim_*.deb
(cd build && cpack -G DEB >/dev/null)
ls build/kzbwriter_*.deb | head -n 1
ls build/kzbwriter-sim_*.deb | head -n 1
