#!/bin/sh
# Builds the Debian packages kzbwriter and kzbwriter-sim from the Debian source
# package (debian/) with dpkg-buildpackage, in a clean copy of the source tree in
# a scratch folder: dpkg-buildpackage writes its results beside the tree it
# builds, and that is not the checkout's parent. The tree is HEAD plus the
# uncommitted changes and new files of the checkout (what `git add -A` would
# take). The .debs, the .changes, the .buildinfo and the source package (.dsc,
# for lintian) end up in build-deb/ (or
# $KZB_DEB_DIR); the paths of the two .debs are printed, the writer first.
# DEB_BUILD_OPTIONS=nocheck skips the tests, parallel=N sets how many compiles
# and tests run at a time (default: one per core); KZB_PKG_WORK names the scratch
# folder's parent (the reproducibility check builds in two of them).
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
out=${KZB_DEB_DIR:-$top/build-deb}
case "$out" in /*) ;; *) out="$top/$out" ;; esac
work=$(mktemp -d "${KZB_PKG_WORK:-${TMPDIR:-/tmp}}/kzbwriter-pkg.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT INT TERM

name=$(dpkg-parsechangelog -l debian/changelog -S Source)
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
src="$work/$name-$version"
mkdir -p "$src"
if git rev-parse --git-dir >/dev/null 2>&1; then
    # A tree object of the working tree, made with a scratch index so that the
    # checkout's own index stays as it is.
    index="$work/index"
    cp "$(git rev-parse --git-path index)" "$index"
    GIT_INDEX_FILE="$index" git add -A
    tree=$(GIT_INDEX_FILE="$index" git write-tree)
    git archive --format=tar "$tree" | tar -x -C "$src"
else
    tar -c --exclude='./build*' --exclude=./demo-work . | tar -x -C "$src"
fi

# No ccache: with its base_dir it compiles with relative paths, which end up in
# the programs' debug information, so its packages would differ from those of a
# build without it.
export CCACHE_DISABLE=1
# Compiles and tests run as many at a time as there are cores, unless
# DEB_BUILD_OPTIONS names its own parallel=.
case " ${DEB_BUILD_OPTIONS:-} " in
*" parallel="*) ;;
*) DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=$(nproc)" ;;
esac
export DEB_BUILD_OPTIONS

# The source package too (before the build leaves its files in the tree), so that
# lintian can check debian/ itself.
(cd "$work" && dpkg-source -b "$name-$version") >"$work/source.log" 2>&1 || {
    cat "$work/source.log" >&2
    exit 1
}

start=$(date +%s)
(cd "$src" && dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1 || {
    tail -n 60 "$work/build.log" >&2
    echo "package.sh: dpkg-buildpackage failed (the last lines of its log are above)" >&2
    exit 1
}
echo "package.sh: dpkg-buildpackage took $(($(date +%s) - start)) s" >&2

mkdir -p "$out"
rm -f "$out"/*.deb "$out"/*.ddeb "$out"/*.changes "$out"/*.buildinfo "$out"/*.dsc "$out"/*.tar.*
for f in "$work"/*.deb "$work"/*.ddeb "$work"/*.changes "$work"/*.buildinfo "$work"/*.dsc "$work"/*.tar.*; do
    [ -e "$f" ] && cp "$f" "$out/"
done
cp "$work/build.log" "$out/build.log"
ls "$out"/kzbwriter_*.deb | head -n 1
ls "$out"/kzbwriter-sim_*.deb | head -n 1
