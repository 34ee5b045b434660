#!/usr/bin/env bash
# The installer tried as a Windows user would, under Wine, in a prefix made
# for the test alone (the one the other tests share is never touched):
#   install-test.sh packages|window <wine> <msi> <its project version>
#       <newer msi> <its project version> <window_probe.exe> <pictures folder>
#       <window program: 0|1> <objdump>
# packages: a silent install, then the programs (stripped), the Start-menu
#   shortcut, the "Open with" registration and the uninstall entry, with
#   their Japanese texts, are checked; the newer installer replaces it, and
#   the older one then refuses to go over it; the uninstall leaves the prefix
#   as it was.
# window: the installed tavelin.exe shows its window at 96 and at 144 dpi;
#   both pictures are kept in the pictures folder.
# Exit status 77: skipped, and why is printed.
set -euo pipefail

mode=$1 wine=$2 msi=$3 version=$4 newer_msi=$5 newer_version=$6 probe=$7 shots=$8 have_window=$9 objdump=${10}

# What Windows shows for a project version: the installer's version is
# major.(the two digits after the point).0, one digit standing for two.
msi_version() {
    local major=${1%%.*} fraction=${1#*.}
    [ ${#fraction} -eq 2 ] || fraction=${fraction}0
    echo "$major.$((10#$fraction)).0"
}

if [ "$mode" = window ] && [ "$have_window" != 1 ]; then
    echo "SKIPPED: this build makes no tavelin.exe, so the installer holds no window to start"
    exit 77
fi

# A time limit of the test's own, so that nothing hanging under Wine holds up
# the run: the script again under timeout, whose signal ends it through the
# cleanup below.
if [ -z "${TAVELIN_INSTALL_TEST_LIMITED:-}" ]; then
    export TAVELIN_INSTALL_TEST_LIMITED=1
    exec timeout -k 20 300 bash "$0" "$@"
fi

wineserver="$(dirname "$wine")/wineserver"
[ -x "$wineserver" ] || wineserver=wineserver
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tavelin-install.XXXXXX")
work="$prefix.work"
mkdir -p "$work"
# winemenubuilder would copy the Start menu into the desktop's menus outside
# the prefix.
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d"
xvfb_pid=
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    [ -n "${TAVELIN_INSTALL_TEST_KEEP:-}" ] || rm -rf "$prefix" "$work"
}
trap cleanup EXIT
trap 'echo "FAILED: out of time or stopped" >&2; exit 124' TERM INT

failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}
run() { "$wine" "$@" </dev/null; }
# A Unix path as Wine's drive Z: names it.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# A display of the test's own: on Wine a window's picture is taken from the
# screen, where windows of tests running beside this one must not lie over
# it.
if [ "$mode" = window ]; then
    Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.1
    done
    [ -s "$work/display" ] || { echo "FAILED: Xvfb did not start" >&2; exit 1; }
    export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
fi

# The prefix, as test.sh's Windows stage makes its own: Wine's own .NET and
# HTML engines are not offered (their installers would wait for a click), one
# server for the whole test, and Wine's services started detached from any
# output of ours.
echo "making the Wine prefix $prefix"
WINEDLLOVERRIDES="$WINEDLLOVERRIDES;mscoree,mshtml=" run wineboot --init >/dev/null 2>&1
"$wineserver" -w
"$wineserver" -p
run cmd /c ver >/dev/null 2>&1

programs="$prefix/drive_c/Program Files/Tavelin"
install() {  # msi
    local status=0
    run msiexec /i "$(winpath "$1")" /qn || status=$?
    [ "$status" -eq 0 ] || fail "msiexec /i $(basename "$1") ended with status $status"
}

# The uninstall entries of Tavelin: "key<TAB>DisplayName<TAB>DisplayVersion"
# each. reg writes to a pipe in the ANSI code page, 932 here.
tavelin_entries() {
    run reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
        iconv -f CP932 -t UTF-8 | tr -d '\r' |
        awk 'function value() { v = $0; sub(/^[ \t]*[A-Za-z]+[ \t]+REG_SZ[ \t]+/, "", v); return v }
             /^HKEY_/ { key = $0; name = ""; shown = "" }
             $1 == "DisplayName" && $2 == "REG_SZ" { name = value() }
             $1 == "DisplayVersion" && $2 == "REG_SZ" { shown = value() }
             /^$/ && name ~ /^Tavelin( |$)/ { print key "\t" name "\t" shown; name = "" }'
}
# One value of the registry as an export of the prefix holds it, decoded from
# the export's UTF-16: registry_value <snapshot> <key as exported> <"name" or @>
registry_value() {
    awk -v header="[$2]" -v name="$3" 'BEGIN { RS = "" } { n = split($0, line, "\n") }
        tolower(line[1]) == tolower(header) {
            for (i = 2; i <= n; i++) if (index(line[i], name "=") == 1) print substr(line[i], length(name) + 2) }' \
        "$work/$1-HKLM.txt"
}
# The entry's fields, checked against the project version it belongs to.
check_entry() {  # entries project-version when
    local count shown_name shown_version
    count=$(printf '%s\n' "$1" | grep -c .)
    [ "$count" -eq 1 ] || { fail "$3, not one uninstall entry of Tavelin: ${1:-none}"; return; }
    IFS=$'\t' read -r _ shown_name shown_version <<<"$1"
    [ "$shown_name" = "Tavelin $2" ] || fail "$3 the uninstall entry is named \"$shown_name\", not \"Tavelin $2\""
    [ "$shown_version" = "$(msi_version "$2")" ] ||
        fail "$3 the uninstall entry shows version $shown_version, not $(msi_version "$2")"
}
# The installed notes name the files of the version they came with.
check_notes() {  # project-version when
    grep -F "tavelin-$1-x64.msi" "$programs/README.txt" >/dev/null ||
        fail "$2 README.txt does not name tavelin-$1-x64.msi: the files are not those of $1"
}

if [ "$mode" = window ]; then
    # The forms' font as the stage's prefix has it (drawn by IPA P Gothic),
    # and windows drawn whole by Wine, frame included, as the display has no
    # window manager to draw frames.
    for face in "ＭＳ Ｐゴシック" "MS PGothic" "MS UI Gothic"; do
        run reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' /v "$face" /t REG_SZ \
            /d IPAPGothic /f >/dev/null
    done
    run reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null
    install "$msi"
    [ -f "$programs/tavelin.exe" ] || { echo "FAILED: tavelin.exe was not installed" >&2; exit 1; }
    # Windows lays a program out at the screen's dots per inch only when its
    # manifest says it can; otherwise there is no 144-dpi layout to check.
    dpis=(96 144)
    if ! grep -a -i -E 'dpiAware(ness)?>' "$programs/tavelin.exe" >/dev/null; then
        dpis=(96)
        skipped="the window at 144 dpi: tavelin.exe declares no DPI awareness in its manifest yet"
    fi
    mkdir -p "$shots"
    declare -A width height
    for dpi in "${dpis[@]}"; do
        # Wine takes the screen's dots per inch from here, for programs
        # started afterwards.
        run reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
        picture="$shots/tavelin-${dpi}dpi.bmp"
        rm -f "$picture"
        status=0
        run "$probe" "C:\\Program Files\\Tavelin\\tavelin.exe" Tavelin "$(winpath "$picture")" \
            >"$work/probe-$dpi" || status=$?
        tr -d '\r' <"$work/probe-$dpi" >"$work/probe-$dpi.txt"
        sed "s/^/  $dpi dpi: /" "$work/probe-$dpi.txt"
        if [ "$status" -ne 0 ]; then
            fail "at $dpi dpi the installed tavelin.exe showed no window \"Tavelin\" to keep"
            continue
        fi
        seen=$(awk '$1 == "dpi" { print $2 }' "$work/probe-$dpi.txt")
        [ "$seen" = "$dpi" ] || fail "the screen was meant to have $dpi dpi, the program saw ${seen:-none}"
        read -r width[$dpi] height[$dpi] < <(awk '$1 == "window" { print $2, $3 }' "$work/probe-$dpi.txt")
        echo "  picture: $picture"
    done
    # At 144 dpi the window is laid out half as large again as at 96.
    if [ -n "${width[96]:-}" ] && [ -n "${width[144]:-}" ]; then
        for side in width height; do
            declare -n size=$side
            awk -v a="${size[96]}" -v b="${size[144]}" 'BEGIN { r = b / a; exit !(r > 1.4 && r < 1.6) }' ||
                fail "the window's $side is ${size[96]} px at 96 dpi and ${size[144]} px at 144 dpi, not about 1.5 times"
            unset -n size
        done
    fi
    [ "$failures" -eq 0 ] || exit 1
    if [ -n "${skipped:-}" ]; then
        echo "SKIPPED: $skipped (the 96-dpi window was shown and kept)"
        exit 77
    fi
    echo "the installed window shows at 96 and 144 dpi"
    exit 0
fi

# What the prefix holds, to compare after the uninstall: the registry as text
# and the files of drive C. Left out: the empty keys and the empty folder the
# Windows Installer makes for its own records on first use, as it does on
# Windows (a record of ours in them has values and still counts), and the
# state of devices and displays, which Wine writes when its first window
# program starts (the installer writes nothing there).
snapshot() {  # name
    local hive
    for hive in HKLM HKCU; do
        run reg export "$hive" "$(winpath "$work/$1-$hive.reg")" /y >/dev/null
        iconv -f UTF-16 -t UTF-8 "$work/$1-$hive.reg" | tr -d '\r' |
            awk 'BEGIN { RS = ""; ORS = "\n\n" }
                 { header = $0; sub(/\n.*/, "", header); header = tolower(header) }
                 header ~ /^\[hkey_local_machine\\(system|hardware)[\\\]]/ { next }
                 header ~ /^\[hkey_current_user\\software\\wine\\temporary system parameters[\\\]]/ { next }
                 !/\n/ && header ~ /\\(classes|currentversion)\\installer[\\\]]/ { next }
                 { print }' >"$work/$1-$hive.txt"
    done
    (cd "$prefix/drive_c" && find . | LC_ALL=C sort) | grep -vx '\./windows/Installer' >"$work/$1-files.txt"
}
extensions=(.bmp .dib .png .ppm .pgm .pnm .gif)
# What each picture type opens with: the default value of its key, for the
# machine and for the user, as a snapshot holds them.
defaults() {  # name
    local ext
    for ext in "${extensions[@]}"; do
        awk -v machine="[HKEY_LOCAL_MACHINE\\Software\\Classes\\$ext]" \
            -v user="[HKEY_CURRENT_USER\\Software\\Classes\\$ext]" -v ext="$ext" \
            'BEGIN { RS = "" } { n = split($0, line, "\n") }
             line[1] == machine || line[1] == user {
                 for (i = 2; i <= n; i++) if (line[i] ~ /^@=/) print ext, line[1], line[i] }' \
            "$work/$1-HKLM.txt" "$work/$1-HKCU.txt"
    done
}

snapshot before

echo "installing $(basename "$msi")"
install "$msi"
for exe in tavelin-swap.exe README.txt LICENSE.txt $([ "$have_window" = 1 ] && echo tavelin.exe); do
    [ -f "$programs/$exe" ] || fail "$exe is not in Program Files\\Tavelin"
done
shown=$(run "C:\\Program Files\\Tavelin\\tavelin-swap.exe" --version 2>&1 | tr -d '\r') || true
# The installer is named by the project's version, which the program shows.
project_version=$(basename "$msi" | sed -n 's/^tavelin-\(.*\)-x64\.msi$/\1/p')
case "$shown" in
*"$project_version"*) ;;
*) fail "the installed tavelin-swap.exe --version shows \"$shown\", not the version $project_version" ;;
esac
echo "  installed tavelin-swap.exe --version: $shown"

entries=$(tavelin_entries)
echo "  uninstall entry: ${entries:-none}"
check_entry "$entries" "$version" "after the install"
check_notes "$version" "after the install"
first_key=${entries%%$'\t'*}
if [ -n "$first_key" ]; then
    run reg query "$first_key" /v UninstallString 2>/dev/null | grep -i 'MsiExec.exe /X{' >/dev/null ||
        fail "the uninstall entry has no UninstallString of msiexec"
    run reg query "$first_key" /v Publisher 2>/dev/null | grep 'Tavelin developers' >/dev/null ||
        fail "the uninstall entry names no publisher"
fi
# The downloads carry the programs stripped: no symbols, no debugging data.
for exe in "$programs"/*.exe; do
    sections=$("$objdump" -h "$exe") symbols=$("$objdump" -t "$exe")
    if grep -q '\.debug' <<<"$sections"; then fail "$(basename "$exe") is installed with debugging data"; fi
    if grep -q '^\[' <<<"$symbols"; then fail "$(basename "$exe") is installed with its symbol table"; fi
done

# The Japanese texts as Windows read them from the database's code page and
# wrote them: empty or garbled, they would not be these.
snapshot installed
comment='画像ファイルの 2 つの色を入れ替えます'
shown=$(registry_value installed "$first_key" '"Comments"')
[ "$shown" = "\"$comment\"" ] || fail "the uninstall entry's comment is ${shown:-none}, not \"$comment\""
if [ "$have_window" = 1 ]; then
    link=$(find "$prefix/drive_c" -path '*/Start Menu/Programs/*' -name 'Tavelin.lnk' | head -n 1)
    if [ -z "$link" ]; then
        fail "no Start-menu shortcut Tavelin.lnk"
    else
        echo "  shortcut: ${link#"$prefix/"}"
        cp "$link" "$work/Tavelin.lnk"
        { strings -a "$link"; strings -a -el "$link"; } | grep -i 'Tavelin\\tavelin\.exe' >/dev/null ||
            fail "the shortcut does not start tavelin.exe"
    fi
    for ext in "${extensions[@]}"; do
        run reg query "HKCR\\$ext\\OpenWithProgids" /v Tavelin.Image >/dev/null 2>&1 ||
            fail "$ext does not offer Tavelin.Image under OpenWithProgids"
        run reg query 'HKCR\Applications\tavelin.exe\SupportedTypes' /v "$ext" >/dev/null 2>&1 ||
            fail "tavelin.exe does not list $ext among its SupportedTypes"
    done
    for key in 'HKCR\Applications\tavelin.exe\shell\open\command' 'HKCR\Tavelin.Image\shell\open\command'; do
        run reg query "$key" /ve 2>/dev/null | grep -F '"C:\Program Files\Tavelin\tavelin.exe" "%1"' >/dev/null ||
            fail "$key does not open the file with the installed tavelin.exe"
    done
    shown=$(registry_value installed 'HKEY_LOCAL_MACHINE\Software\Classes\Tavelin.Image' @)
    [ "$shown" = '"画像 (Tavelin)"' ] ||
        fail "the file type Tavelin.Image is named ${shown:-nothing}, not \"画像 (Tavelin)\""
    if [ -n "$link" ]; then
        python3 -c 'import sys; sys.exit(sys.argv[2].encode("utf-16-le") not in open(sys.argv[1], "rb").read())' \
            "$link" "$comment" || fail "the shortcut's description is not \"$comment\""
    fi
    diff -u <(defaults before) <(defaults installed) || fail "the install changed what a picture type opens with"
fi

echo "installing $(basename "$newer_msi") over it"
install "$newer_msi"
entries=$(tavelin_entries)
echo "  uninstall entry: ${entries:-none}"
check_entry "$entries" "$newer_version" "after the newer install"
check_notes "$newer_version" "after the newer install"
[ "${entries%%$'\t'*}" != "$first_key" ] || fail "the newer install kept the older product"
[ -f "$programs/tavelin-swap.exe" ] || fail "the newer install left no tavelin-swap.exe"

# The older installer over the newer: refused, and nothing changes. Its
# message is not looked for here: Wine's msiexec neither shows nor logs a
# launch condition's text in a silent install, as Windows logs it (the
# database test checks the text itself).
echo "installing $(basename "$msi") over the newer"
status=0
run msiexec /i "$(winpath "$msi")" /qn || status=$?
echo "  refused with status $status"
[ "$status" -ne 0 ] || fail "the older installer went over the newer one"
check_entry "$(tavelin_entries)" "$newer_version" "after the refused downgrade"
check_notes "$newer_version" "after the refused downgrade"

echo "uninstalling"
status=0
run msiexec /x "$(winpath "$newer_msi")" /qn || status=$?
[ "$status" -eq 0 ] || fail "msiexec /x ended with status $status"
snapshot after
for part in HKLM HKCU files; do
    ext=txt
    diff -u "$work/before-$part.$ext" "$work/after-$part.$ext" >"$work/$part.diff" ||
        fail "the uninstall left $part otherwise than before the install:$(echo; head -n 40 "$work/$part.diff")"
done

[ "$failures" -eq 0 ] || exit 1
echo "installed, replaced by the newer version and uninstalled without a trace"
