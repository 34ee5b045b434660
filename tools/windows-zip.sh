#!/usr/bin/env bash
# Makes the Windows downloads in build-win-release/:
# tavelin-<version>-windows-x64.zip with tavelin.exe (the window program, once
# the build has it) and tavelin-swap.exe (static, nothing else needed beside
# them), README.txt in Japanese and English (UTF-8 with a BOM, CRLF line ends,
# as Notepad and every Windows editor expect) and LICENSE.txt; and the
# installer tavelin-<version>-x64.msi.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/setup.sh

build=build-win-release
cmake -S . -B "$build" -G Ninja -Wno-dev -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DTAVELIN_TESTS=OFF >/dev/null
# The installer needs every program, so building it builds them all.
cmake --build "$build" -j"${JOBS:-2}" --target tavelin_msi

version=$(sed -n 's/^project(Tavelin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name="tavelin-${version}-windows-x64"
stage="$build/$name"
rm -rf "$stage" "$build/$name.zip"
mkdir -p "$stage"
while read -r program; do
    x86_64-w64-mingw32-strip -o "$stage/$(basename "$program")" "$program"
done <"$build/windows-programs.txt"
tools/windows-text.sh tools/windows/README.txt "$stage/README.txt"
tools/windows-text.sh LICENSE "$stage/LICENSE.txt"
(cd "$build" && zip -q -X -r "$name.zip" "$name")
echo "$build/$name.zip"
echo "$build/tavelin-${version}-x64.msi"
