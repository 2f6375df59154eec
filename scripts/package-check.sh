#!/bin/sh
# Builds the Debian package, installs it, and rewrites a simulated board with the
# installed programs only. Needs root (apt-get).
set -eu
cd "$(dirname "$0")/.."
scripts/build.sh build
(cd build && cpack -G DEB >/dev/null)
deb=$(ls build/kzbwriter_*.deb | head -n 1)
echo "Installing $deb"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get install -y "./$deb" >/dev/null

/usr/bin/kzbwriter --version
work=$(mktemp -d)
trap 'kill $sim 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
/usr/bin/kzb-make-images kzb7_flush_20070412_1.hex kzb7_eeprom_20070412_1.hex
/usr/bin/kzb-make-images flash.bin eeprom.bin
/usr/bin/kzb-board-sim --link "$work/board" --dump-flash board-flash.bin --dump-eeprom board-eeprom.bin >sim.out &
sim=$!
for _ in $(seq 50); do [ -s sim.out ] && break; sleep 0.1; done
/usr/bin/kzbwriter --batch --device "$work/board" >batch.log || { cat batch.log; exit 1; }
kill -TERM $sim
wait $sim || true
cmp -n "$(stat -c %s flash.bin)" flash.bin board-flash.bin
cmp -n "$(stat -c %s eeprom.bin)" eeprom.bin board-eeprom.bin
test -f /usr/share/applications/kzbwriter.desktop
test -f /usr/share/icons/hicolor/48x48/apps/kzbwriter.png
echo "Package check passed: installed, --version, batch write to the simulated board."
