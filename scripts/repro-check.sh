#!/bin/sh
# Builds the Debian packages twice from the same sources, in two scratch folders
# of different names and depths and a few seconds apart (scripts/package.sh), and
# compares the .deb files byte for byte. On a difference it names the members of
# each differing package that differ: the ar members, the files' list with their
# times and modes, and the files whose contents differ. Ends with 0 when every
# .deb is identical. DEB_BUILD_OPTIONS=nocheck (the default here) skips the tests
# in both builds; they prove nothing about reproducibility.
set -eu
cd "$(dirname "$0")/.."
export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS-nocheck}"
base=$(mktemp -d)
trap 'rm -rf "$base"' EXIT INT TERM
mkdir -p "$base/one" "$base/second/build/folder"

start=$(date +%s)
KZB_PKG_WORK="$base/one" KZB_DEB_DIR="$base/out1" scripts/package.sh >/dev/null
first=$(($(date +%s) - start))
sleep 2 # other file times in the second export
start=$(date +%s)
KZB_PKG_WORK="$base/second/build/folder" KZB_DEB_DIR="$base/out2" scripts/package.sh >/dev/null
second=$(($(date +%s) - start))
echo "repro-check: first build $first s, second build $second s"

# What differs inside two .debs of one name.
members() {
    a="$1" b="$2" x="$base/x"
    rm -rf "$x" && mkdir -p "$x/a" "$x/b"
    (cd "$x/a" && ar x "$a") && (cd "$x/b" && ar x "$b")
    for m in $(ls "$x/a"); do
        cmp -s "$x/a/$m" "$x/b/$m" || echo "  ar member $m differs"
    done
    for part in control data; do
        mkdir -p "$x/a/$part.d" "$x/b/$part.d"
        tar -xf "$x/a/$part.tar".* -C "$x/a/$part.d"
        tar -xf "$x/b/$part.tar".* -C "$x/b/$part.d"
        tar -tvf "$x/a/$part.tar".* --full-time >"$x/a/$part.list"
        tar -tvf "$x/b/$part.tar".* --full-time >"$x/b/$part.list"
        diff "$x/a/$part.list" "$x/b/$part.list" | sed -n "s/^[<>]/  $part.tar entry &/p"
        diff -rq "$x/a/$part.d" "$x/b/$part.d" | sed "s|$x/[ab]/||g; s/^/  $part.tar: /"
    done
}

status=0
count=0
for a in "$base"/out1/*.deb "$base"/out1/*.ddeb; do
    [ -e "$a" ] || continue
    b="$base/out2/$(basename "$a")"
    count=$((count + 1))
    if [ ! -e "$b" ]; then
        echo "$(basename "$a"): only in the first build"
        status=1
    elif cmp -s "$a" "$b"; then
        echo "$(basename "$a"): identical ($(sha256sum <"$a" | cut -c1-16))"
    else
        echo "$(basename "$a"): DIFFERS"
        members "$a" "$b"
        status=1
    fi
done
[ "$count" -gt 0 ] || { echo "repro-check: no packages were built" >&2; exit 1; }
[ "$status" -eq 0 ] && echo "repro-check: the two builds gave identical packages" \
    || echo "repro-check: the builds differ" >&2
exit $status
