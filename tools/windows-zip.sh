#!/usr/bin/env bash
# Makes the Windows downloads in build-win-release/downloads/, from a release
# build of its own:
#   tools/windows-zip.sh [DOWNLOAD-ADDRESS]
# tavelin-<version>-windows-x64.zip with tavelin.exe (the window program, once
# the build has it) and tavelin-swap.exe (static, stripped, nothing else
# needed beside them), README.txt in Japanese and English (UTF-8 with a BOM,
# CRLF line ends, as Notepad and every Windows editor expect) and
# LICENSE.txt; the installer tavelin-<version>-x64.msi; SHA256SUMS of both;
# and the Scoop (tavelin.json) and winget (winget/) manifests, which name the
# files at DOWNLOAD-ADDRESS, the folder they will be downloaded from
# (tools/windows/downloads.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/setup.sh

build=build-win-release
cmake -S . -B "$build" -G Ninja -Wno-dev -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DTAVELIN_TESTS=OFF >/dev/null
# The installer needs every program, so building it builds them all.
cmake --build "$build" -j"${JOBS:-2}" --target tavelin_msi
tools/windows/downloads.sh "$build" "$build/downloads" "$@"
