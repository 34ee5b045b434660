#!/usr/bin/env bash
# Installs what is missing, builds the desktop program and starts it with the
# given files in its list.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
(
    cd "$root"
    source tools/setup.sh
    cmake -S . -B build -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVELIN_BENCH=ON >/dev/null
    cmake --build build -j"$(nproc)" --target tavelin
)
exec "$root/build/app/tavelin" "$@"
