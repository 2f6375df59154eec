#!/bin/sh
# The AppStream entry as software centres read it: appstreamcli finds nothing in it
# but the one info on the id's top-level domain, .invalid (the project has no
# domain of its own); it launches the desktop entry that exists, and it names the
# MIME type the desktop entry opens.
# Usage: appstream_test.sh SOURCE_DIR. Exit 77: appstreamcli is missing.
set -eu
top=$1
metainfo="$top/packaging/invalid.kzbwriter.kzbwriter.metainfo.xml"
command -v appstreamcli >/dev/null 2>&1 || { echo "skipped: appstreamcli is not installed"; exit 77; }
fail=0
findings=$(appstreamcli validate --pedantic --no-net "$metainfo" 2>&1) || fail=1
echo "$findings"
if echo "$findings" | grep -v ' cid-maybe-not-rdns ' | grep -q '^[EWIP]:'; then fail=1; fi
launch=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")
[ -f "$top/packaging/$launch" ] || { echo "FAIL: it launches '$launch', which packaging/ does not hold"; fail=1; }
mime=$(sed -n 's|.*<mediatype>\(.*\)</mediatype>.*|\1|p' "$metainfo")
grep -q "^MimeType=.*$mime;" "$top/packaging/kzbwriter.desktop" ||
    { echo "FAIL: it names '$mime', which the desktop entry does not open"; fail=1; }
exit $fail
