# The Wine environment of the Windows stage, sourced by test.sh once the
# Windows build is configured:
#   source tools/wine-env.sh <wine loader> <prefix>
# It makes the prefix (once), starts the one Wine server of the stage, a
# virtual X display for the windows, and gives the prefix what a Japanese
# Windows has: the Japanese locale and a font under the forms' font name.
# Everything it starts is stopped when the sourcing shell exits.

tavelin_wine=$1
export WINEPREFIX=$2 WINEDEBUG=-all
# Wine takes the user's locale, the ANSI code page (932) and its own texts
# from the Unix locale; tools/setup.sh generates it.
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8

tavelin_wineserver="$(dirname "$tavelin_wine")/wineserver"
[ -x "$tavelin_wineserver" ] || tavelin_wineserver=wineserver
tavelin_xvfb_pid=
tavelin_wine_cleanup() {
    "$tavelin_wineserver" -k 2>/dev/null || true
    if [ -n "$tavelin_xvfb_pid" ]; then
        kill "$tavelin_xvfb_pid" 2>/dev/null || true
        wait "$tavelin_xvfb_pid" 2>/dev/null || true
    fi
}
trap tavelin_wine_cleanup EXIT

# A display of our own, whatever else runs on the machine: Xvfb picks a free
# number and writes it to the descriptor given.
tavelin_display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tavelin_display_file" >/dev/null 2>&1 &
tavelin_xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$tavelin_display_file" ] && break
    sleep 0.1
done
if [ ! -s "$tavelin_display_file" ]; then
    echo "wine-env: Xvfb did not start" >&2
    rm -f "$tavelin_display_file"
    exit 1
fi
export DISPLAY=":$(tr -d '[:space:]' <"$tavelin_display_file")"
rm -f "$tavelin_display_file"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$tavelin_wine" wineboot --init
fi
# One Wine server for the whole stage: left to itself it quits once its last
# program ends, and a test starting just then loses its connection to it.
"$tavelin_wineserver" -w  # the one wineboot started must be gone before ours can start
"$tavelin_wineserver" -p
# The first program starts Wine's services, which stay with the server and
# keep whatever output they inherit: given to nobody here, not to a test's
# pipe that would then never close.
"$tavelin_wine" cmd /c ver </dev/null >/dev/null 2>&1

# The forms' font as a Japanese Windows has it, drawn by the IPA P Gothic of
# fonts-ipafont-gothic; Wine finds the Unix fonts by itself. The substitutes
# apply to the programs started from now on.
tavelin_font_key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes'
for tavelin_face in "ＭＳ Ｐゴシック" "MS PGothic" "MS UI Gothic"; do
    "$tavelin_wine" reg add "$tavelin_font_key" /v "$tavelin_face" /t REG_SZ /d "IPAPGothic" /f \
        </dev/null >/dev/null 2>&1
done
# The windows inside a desktop that Wine draws itself, frames and captions
# included, as Windows draws them; no window manager is needed.
"$tavelin_wine" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d Default /f \
    </dev/null >/dev/null 2>&1
"$tavelin_wine" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /t REG_SZ /d 1280x1024 /f \
    </dev/null >/dev/null 2>&1
# Screens at 96 dots per inch unless a test asks for more.
"$tavelin_wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f \
    </dev/null >/dev/null 2>&1
