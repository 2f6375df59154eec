#!/bin/sh
# Builds and runs the whole test suite twice: a normal build and an
# AddressSanitizer + UndefinedBehaviorSanitizer build (unoptimised: it compiles in
# half the time, and the sanitizers check the same). Most tests wait on serial
# lines and timers rather than compute, so three run at once.
set -eu
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen
scripts/build.sh build
(cd build && ctest --output-on-failure -j3)
scripts/build.sh build-asan -DKZB_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
(cd build-asan && ctest --output-on-failure -j3)
