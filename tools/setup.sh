#!/usr/bin/env bash
# Installs, with apt-get, whatever the build and the tests need and the
# machine lacks. Sourced by test.sh and run.sh.
set -euo pipefail

tavelin_packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev libgl-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-dev
    fonts-ipafont-gothic xvfb xauth xdg-utils
    # the window manager's record of a maximise, read through xcb; a window
    # manager and real input for the real-window tests
    libxcb1-dev openbox xdotool
    # the standard texts of Qt's dialogs and menus in Japanese
    qt6-translations-l10n
    # PNG: zlib streams the image data, libdeflate compresses small pictures;
    # libpng is the tests' independent decoder, and giflib for GIF
    zlib1g-dev libdeflate-dev libpng-dev libgif-dev
    # the Windows icon and installer: .ico from the drawn sizes, the MSI, its
    # Japanese texts written and read back (msibuild, msiinfo)
    icoutils wixl msitools
    # the check of the package managers' manifests
    python3 python3-yaml
    # icons drawn at build time; checks of the desktop files and the package
    librsvg2-bin desktop-file-utils appstream dpkg-dev
    # the Windows build: MinGW-w64 (its -posix threads), zlib for it, Wine to
    # run its tests, googletest's sources to build them, zip for the download
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine64 googletest zip
    # the window under Wine in Japanese: its locale
    locales
    # the caption buttons and the system faces Wine draws with
    fonts-wine
)

tavelin_missing=()
for p in "${tavelin_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        tavelin_missing+=("$p")
    fi
done

if [ ${#tavelin_missing[@]} -gt 0 ]; then
    echo "Installing: ${tavelin_missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${tavelin_missing[@]}"
fi

# Wine takes its locale, and so a Japanese system's code page, sort order and
# texts, from LANG; the machine ships only C and C.UTF-8.
if ! locale -a 2>/dev/null | grep -qix 'ja_JP\.utf-\?8'; then
    echo "Generating the ja_JP.UTF-8 locale"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
fi
