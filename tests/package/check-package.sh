#!/usr/bin/env bash
# Checks what the desktop gets from Tavelin: the desktop entry, the AppStream
# metadata, the manual pages and the Debian package made by CPack. Never
# installs anything.
#   check-package.sh desktop  SOURCE_DIR
#   check-package.sh metainfo BUILD_DIR VERSION
#   check-package.sh manuals  BUILD_DIR VERSION
#   check-package.sh deb      SOURCE_DIR CPACK BUILD_DIR WORK_DIR VERSION
# Exit status 77 (a skip for CTest) only when a checking tool is missing.
set -euo pipefail

app_id=org.tavelin.Tavelin
icon_sizes=(16 24 32 48 64 128 256)

skip() {
    echo "SKIPPED: $* (tools/setup.sh installs it)" >&2
    exit 77
}
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
need() {
    command -v "$1" >/dev/null 2>&1 || skip "$1 is not installed"
}

# A hint is as bad as an error: the entry must pass without a word.
check_desktop_entry() {  # file
    local out
    out=$(desktop-file-validate "$1" 2>&1) || fail "desktop-file-validate rejects $1: $out"
    [ -z "$out" ] || fail "desktop-file-validate has remarks on $1: $out"
}

check_metainfo() {  # file version
    local out newest
    out=$(appstreamcli validate --no-net "$1" 2>&1) || fail "appstreamcli rejects $1: $out"
    ! grep -E '^[EW]:' <<<"$out" || fail "appstreamcli warns about $1: $out"
    # The newest release comes first, and it is the one being built.
    newest=$(grep -m1 -o '<release version="[^"]*"' "$1" || true)
    [ "$newest" = "<release version=\"$2\"" ] || fail "the newest release in $1 is '$newest', not $2"
}

# The heading names the version the page describes.
check_manual_heading() {  # page first-line version
    [[ $2 == ".TH ${1^^} 1 \"\" \"Tavelin $3\" "* ]] || fail "the manual page of $1 begins '$2'"
}

png_size() {  # file -> "WIDTHxHEIGHT", read from the PNG header
    local b
    read -ra b < <(od -An -tu1 -j12 -N12 "$1")
    [ "${b[0]} ${b[1]} ${b[2]} ${b[3]}" = "73 72 68 82" ] || fail "$1 is not a PNG file"
    echo "$(((b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7]))x$(((b[8] << 24) | (b[9] << 16) | (b[10] << 8) | b[11]))"
}

check_deb() {  # source cpack build work version
    local src=$1 cpack=$2 build=$3 work=$4 version=$5
    need dpkg-deb
    need dpkg-shlibdeps
    need apt-get
    need desktop-file-validate
    need appstreamcli
    [ -f "$build/CPackConfig.cmake" ] || fail "no CPackConfig.cmake in $build"

    # The package is made in a folder of its own, so its staging tree touches
    # nothing another test reads.
    rm -rf "$work"
    mkdir -p "$work"
    "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 ||
        fail "cpack -G DEB failed: $(cat "$work/cpack.log")"

    local arch deb
    arch=$(dpkg --print-architecture)
    deb=$work/tavelin_${version}_${arch}.deb
    [ -f "$deb" ] || fail "no $(basename "$deb") made; found: $(ls "$work")"

    # Exactly these files, so a missing one and a stray one (tests, test
    # libraries) both show.
    local expected=(
        ./usr/bin/tavelin
        ./usr/bin/tavelin-swap
        "./usr/share/applications/$app_id.desktop"
        ./usr/share/doc/tavelin/copyright
        "./usr/share/icons/hicolor/scalable/apps/$app_id.svg"
        ./usr/share/man/man1/tavelin-swap.1.gz
        ./usr/share/man/man1/tavelin.1.gz
        ./usr/share/man/ja/man1/tavelin-swap.1.gz
        "./usr/share/metainfo/$app_id.metainfo.xml"
    )
    local size
    for size in "${icon_sizes[@]}"; do
        expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
    done
    local listed want
    listed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
    want=$(printf '%s\n' "${expected[@]}" | sort)
    [ "$listed" = "$want" ] || fail "the package holds other files than expected:
$(diff <(echo "$want") <(echo "$listed") || true)"

    local field value page
    for field in "Package:tavelin" "Version:$version" "Architecture:$arch" "Section:graphics" \
        "Maintainer:Tavelin developers"; do
        value=$(dpkg-deb -f "$deb" "${field%%:*}")
        [ "$value" = "${field#*:}" ] || fail "${field%%:*} is '$value', not '${field#*:}'"
    done
    # Named by hand: what the programs open at run time without linking it.
    # Worked out from the binaries: the libraries they link.
    local depends dep
    depends=$(dpkg-deb -f "$deb" Depends)
    for dep in fonts-ipafont-gothic qt6-translations-l10n xdg-utils libc6 libqt6widgets6 zlib1g libdeflate0; do
        grep -Eq "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep: $depends"
    done

    local root=$work/root
    dpkg-deb -x "$deb" "$root"
    for page in tavelin tavelin-swap; do
        [ -x "$root/usr/bin/$page" ] || fail "$page is not executable"
    done
    for size in "${icon_sizes[@]}"; do
        value=$(png_size "$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
        [ "$value" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $value"
    done
    grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg" || fail "the scalable icon is no SVG"
    for page in tavelin tavelin-swap; do
        check_manual_heading "$page" "$(gzip -dc "$root/usr/share/man/man1/$page.1.gz" | sed -n 1p)" "$version"
    done
    cmp -s "$root/usr/share/doc/tavelin/copyright" "$src/LICENSE" || fail "the copyright file is not LICENSE"

    # The entry starts what the package installs, under the icon it installs.
    local entry=$root/usr/share/applications/$app_id.desktop
    check_desktop_entry "$entry"
    grep -qx 'Exec=tavelin %F' "$entry" || fail "the desktop entry does not start tavelin"
    grep -qx "Icon=$app_id" "$entry" || fail "the desktop entry does not name the installed icon"
    # The metadata as installed, with the desktop entry it launches beside it.
    local out
    out=$(appstreamcli validate-tree --no-net "$root" 2>&1) || fail "appstreamcli rejects the installed tree: $out"
    ! grep -E '^ *[EW]:' <<<"$out" || fail "appstreamcli warns about the installed tree: $out"
    check_metainfo "$root/usr/share/metainfo/$app_id.metainfo.xml" "$version"

    # Simulated only: apt works out whether it could install the package here.
    out=$(apt-get -s install "$deb" 2>&1) || fail "apt-get -s install refuses the package: $out"
    grep -q '^Inst tavelin ' <<<"$out" || fail "apt-get -s install would not install tavelin: $out"
    echo "$(basename "$deb"): ${#expected[@]} files, Depends: $depends"
}

case "${1:-}" in
desktop)
    need desktop-file-validate
    check_desktop_entry "$2/app/$app_id.desktop"
    ;;
metainfo)
    need appstreamcli
    check_metainfo "$2/app/$app_id.metainfo.xml" "$3"
    ;;
manuals)
    check_manual_heading tavelin "$(sed -n 1p "$2/app/tavelin.1")" "$3"
    check_manual_heading tavelin-swap "$(sed -n 1p "$2/cli/tavelin-swap.1")" "$3"
    check_manual_heading tavelin-swap "$(sed -n 1p "$2/cli/tavelin-swap.ja.1")" "$3"
    ;;
deb)
    check_deb "$2" "$3" "$4" "$5" "$6"
    ;;
*)
    fail "usage: $0 desktop|metainfo|manuals|deb DIR [VERSION | CPACK BUILD_DIR WORK_DIR VERSION]"
    ;;
esac
