#!/bin/sh
# Builds the Debian packages kzbwriter and kzbwriter-sim from the source package
# (scripts/package.sh: dpkg-buildpackage in a clean copy of the tree), checks the
# .changes with lintian (any error or warning fails), installs the packages, and
# then uses the installed files only: the manual pages and documents, the
# AppStream entry, a batch write to a simulated board, and a settings file opened
# from the desktop (gio open under Xvfb) that starts the window in its folder. Needs root (apt-get).
# --no-build checks the packages the last scripts/package.sh left in build-deb/.
set -eu
cd "$(dirname "$0")/.."
if [ "${1:-}" = --no-build ]; then
    debs=$(ls build-deb/kzbwriter_*.deb | head -n 1; ls build-deb/kzbwriter-sim_*.deb | head -n 1)
    debs=$(for deb in $debs; do realpath "$deb"; done)
else
    debs=$(scripts/package.sh)
fi
writer=$(echo "$debs" | sed -n 1p)
sim=$(echo "$debs" | sed -n 2p)

changes=$(ls "$(dirname "$writer")"/kzbwriter_*.changes | head -n 1)
dsc=$(ls "$(dirname "$writer")"/kzbwriter_*.dsc | head -n 1)
echo "lintian $changes $dsc"
lintian --fail-on error,warning --display-info "$changes" "$dsc"

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "Installing $writer $sim"
$SUDO apt-get install -y "$writer" "$sim" >/dev/null

for program in kzbwriter kzb-board-sim kzb-make-images; do
    /usr/bin/$program --version
done
grep -q '^License: Expat' /usr/share/doc/kzbwriter/copyright
ls /usr/share/doc/kzbwriter/bench-notes.md* >/dev/null
for page in kzbwriter kzb-board-sim kzb-make-images; do
    MANPAGER=cat MANWIDTH=80 man "$page" 2>/dev/null | grep -q "^NAME" || { echo "man $page does not work" >&2; exit 1; }
done
MANPAGER=cat MANWIDTH=80 man kzbwriter 2>/dev/null | grep -q "EXIT STATUS"

work=$(mktemp -d)
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
cd "$work"
/usr/bin/kzb-make-images kzb7_flush_20070412_1.hex kzb7_eeprom_20070412_1.hex
/usr/bin/kzb-make-images flash.bin eeprom.bin
/usr/bin/kzb-board-sim --link "$work/board" --dump-flash board-flash.bin --dump-eeprom board-eeprom.bin >sim.out &
sim_pid=$!
for _ in $(seq 50); do [ -s sim.out ] && break; sleep 0.1; done
/usr/bin/kzbwriter --batch --device "$work/board" >batch.log || { cat batch.log; exit 1; }
kill -TERM $sim_pid
wait $sim_pid || true
cmp -n "$(stat -c %s flash.bin)" flash.bin board-flash.bin
cmp -n "$(stat -c %s eeprom.bin)" eeprom.bin board-eeprom.bin
desktop-file-validate /usr/share/applications/kzbwriter.desktop
# The AppStream entry: any finding of appstreamcli fails, but the one info on the
# id's top-level domain, .invalid (the project has no domain of its own).
metainfo=/usr/share/metainfo/invalid.kzbwriter.kzbwriter.metainfo.xml
findings=$(appstreamcli validate --pedantic --no-net "$metainfo") || { echo "$findings" >&2; exit 1; }
if echo "$findings" | grep -v ' cid-maybe-not-rdns ' | grep -q '^[EWIP]:'; then echo "$findings" >&2; exit 1; fi
test -f /usr/share/icons/hicolor/48x48/apps/kzbwriter.png

# A settings file opened from the desktop: its MIME type leads to the desktop entry,
# which starts the window with the folder of the file as its working directory.
mkdir "$work/bench"
cp kzb7_flush_20070412_1.hex kzb7_eeprom_20070412_1.hex "$work/bench/"
printf '[SYSTEM]\nPORT=1\n' > "$work/bench/KZBWriter.ini"
type=$(gio info -a standard::content-type "$work/bench/KZBWriter.ini" | sed -n 's/.*standard::content-type: //p')
[ "$type" = application/x-kzbwriter-settings ] || { echo "KZBWriter.ini has MIME type '$type'" >&2; exit 1; }
# A free display number, chosen by the server itself.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids="$! $pids"
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.2; done
export DISPLAY=":$(cat "$work/display")"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
for _ in $(seq 20); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.5; done
(cd / && gio open "$work/bench/KZBWriter.ini")
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^KZBWriter$' | head -n 1)
pid=$(xdotool getwindowpid "$window")
pids="$pid $pids"
started_in=$(readlink "/proc/$pid/cwd")
[ "$started_in" = "$work/bench" ] || { echo "the window started in '$started_in'" >&2; exit 1; }
echo "Package check passed: lintian clean, installed, manual pages, AppStream entry, batch write to the simulated board, settings file opened from the desktop."
