#!/bin/sh
# Builds and runs the whole test suite twice: a normal build and an
# AddressSanitizer + UndefinedBehaviorSanitizer build (unoptimised: it compiles in
# half the time, and the sanitizers check the same). Most tests wait on serial
# lines and timers rather than compute (six at a time keep 2 cores half to two
# thirds busy), so six run at once; the emulated chip's, the longest, start
# first and no more than two of them at a time (tests/ctest-resources.json).
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
export QT_QPA_PLATFORM=offscreen
suite() {
    (cd "$1" && ctest --output-on-failure -j6 --resource-spec-file "$top/tests/ctest-resources.json")
}
scripts/build.sh build
suite build
scripts/build.sh build-asan -DKZB_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
suite build-asan
