#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: a plain
# build, a build under AddressSanitizer + UndefinedBehaviorSanitizer, a
# ThreadSanitizer build of the parallel command-line path, a time-boxed
# fuzz run of the image readers, and the Windows build's tests under Wine.
set -euo pipefail
cd "$(dirname "$0")"
source tools/setup.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1
# A seconds budget for the fuzz run; raise it for a longer hunt.
export TAVELIN_FUZZ_SECONDS="${TAVELIN_FUZZ_SECONDS:-60}"

configure() {  # folder, cmake options...
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -Wno-dev "$@" >/dev/null
}

echo "== sanitizer build (address, undefined)"
configure build-asan -DCMAKE_BUILD_TYPE=Debug -DTAVELIN_SANITIZE=ON
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan -j"$jobs"

echo "== thread sanitizer build (engine and command line)"
configure build-tsan -DCMAKE_BUILD_TYPE=Debug -DTAVELIN_TSAN=ON -DTAVELIN_GUI=OFF
cmake --build build-tsan -j"$jobs"
ctest --test-dir build-tsan -j"$jobs" -R 'Parallel|Cli'

if [ -f fuzz/CMakeLists.txt ]; then
    echo "== fuzz run (${TAVELIN_FUZZ_SECONDS}s)"
    configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
        -DTAVELIN_GUI=OFF -DTAVELIN_TESTS=OFF -DTAVELIN_FUZZ=ON
    cmake --build build-fuzz -j"$jobs"
    ctest --test-dir build-fuzz
fi

echo "== release build"
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVELIN_BENCH=ON
cmake --build build -j"$jobs"
ctest --test-dir build -j"$jobs"

echo "== windows build (MinGW-w64), its tests under Wine"
# The window is built too (a build folder from before it kept it off).
configure build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVELIN_GUI=ON
# A Wine prefix of its own inside the build folder, made once, with a display,
# a Japanese locale and the forms' font.
source tools/wine-env.sh "$(sed -n 's/^TAVELIN_WINE:FILEPATH=//p' build-win/CMakeCache.txt)" \
    "$PWD/build-win/wineprefix"
cmake --build build-win -j"$jobs"
ctest --test-dir build-win -j"$jobs"
