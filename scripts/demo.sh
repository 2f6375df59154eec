#!/bin/sh
# Installs what is needed, builds and installs the packages kzbwriter and
# kzbwriter-sim, starts a simulated KZB board and rewrites it with the installed
# program: in the window when a display is there (press 書き換え, then close the
# window), in the batch mode otherwise. Afterwards it compares the board's
# memories with the images. KZB_DEMO_BATCH=1 forces the batch mode;
# KZB_DEMO_SKIP_INSTALL=1 skips apt-get and runs the programs from the build tree.
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
if [ "${KZB_DEMO_SKIP_INSTALL:-0}" = 1 ]; then
    scripts/build.sh build
    writer="$top/build/app/kzbwriter"
    board_sim="$top/build/sim/kzb-board-sim"
    make_images="$top/build/sim/kzb-make-images"
else
    scripts/install-deps.sh
    debs=$(scripts/package.sh)
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    echo "Installing $(echo $debs)"
    $SUDO apt-get install -y --reinstall $debs >/dev/null
    writer=/usr/bin/kzbwriter
    board_sim=/usr/bin/kzb-board-sim
    make_images=/usr/bin/kzb-make-images
fi

work="$top/demo-work"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# Sample images, and the same bytes raw for the comparison at the end.
"$make_images" kzb7_flush_20070412_1.hex kzb7_eeprom_20070412_1.hex
"$make_images" flash-image.bin eeprom-image.bin

"$board_sim" --link "$work/board" \
    --dump-flash board-flash.bin --dump-eeprom board-eeprom.bin >sim.out 2>sim.err &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT INT TERM
for _ in $(seq 50); do [ -s sim.out ] && break; sleep 0.1; done
echo "Simulated board on $(head -n 1 sim.out) (linked as $work/board)"

cat >KZBWriter.ini <<INI
[SYSTEM]
PORT=1

[PORTS]
COM1=$work/board
INI

status=0
if [ -n "${DISPLAY:-}" ] && [ "${KZB_DEMO_BATCH:-0}" != 1 ]; then
    echo "The window is open: press 書き換え, wait for the success message, then close the window."
    "$writer" || status=$?
else
    "$writer" --batch || status=$?
fi

kill -TERM $sim
wait $sim || true
trap - EXIT INT TERM

same() { # image dump: the dump starts with the image's bytes
    cmp -s -n "$(stat -c %s "$1")" "$1" "$2"
}
if same flash-image.bin board-flash.bin && same eeprom-image.bin board-eeprom.bin; then
    echo "Board memories equal the images: flash $(stat -c %s flash-image.bin) bytes, EEPROM $(stat -c %s eeprom-image.bin) bytes."
else
    echo "Board memories differ from the images." >&2
    [ $status -ne 0 ] || status=1
fi
exit $status
