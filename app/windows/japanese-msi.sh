#!/bin/sh
# The installer's texts in Japanese, after wixl, which writes its database in
# no code page, so that a non-ASCII text comes out empty. The database gets
# the Japanese code page (932) first; msibuild then stores each text given in
# UTF-8 in that code page, from which Windows reads it.
#   japanese-msi.sh <msibuild> <msi> <project version>
set -eu
msibuild=$1 msi=$2 version=$3
msiinfo=$(dirname "$msibuild")/msiinfo
[ -x "$msiinfo" ] || msiinfo=msiinfo

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '\r\n\r\n932\t_ForceCodepage\r\n' >"$work/_ForceCodepage.idt"
"$msibuild" "$msi" -i "$work/_ForceCodepage.idt"

comment='画像ファイルの 2 つの色を入れ替えます'
type_name='画像 (Tavelin)'
newer='新しいバージョンの Tavelin がすでにインストールされています。'
# Each text found by the English one wixl wrote, so a text renamed in the
# .wxs fails below instead of staying English. Names are quoted: Key and
# Value are words of the query language.
update() {  # table column text where
    "$msibuild" "$msi" -q "UPDATE \`$1\` SET \`$2\`='$3' WHERE $4"
}
update Property Value "$comment" "\`Property\`='ARPCOMMENTS'"
update LaunchCondition Description "$newer" "\`Condition\`='NOT WIX_DOWNGRADE_DETECTED'"
window=no
if "$msiinfo" export "$msi" File | cut -f3 | grep -qx 'tavelin.exe'; then
    window=yes
    update Shortcut Description "$comment" "\`Shortcut\`='StartMenuShortcut'"
    update Registry Value "$type_name" \
        "\`Key\`='Software\\Classes\\Tavelin.Image' AND \`Value\`='Picture (Tavelin)'"
fi
# The package's languages: x64 and Japanese, as ProductLanguage says.
"$msibuild" "$msi" -s "Tavelin $version" "Tavelin developers" "x64;1041"

check() {  # table text
    "$msiinfo" export "$msi" "$1" | grep -qF "$2" || { echo "japanese-msi: $1 lacks \"$2\"" >&2; exit 1; }
}
check Property "$comment"
check LaunchCondition "$newer"
if [ "$window" = yes ]; then
    check Shortcut "$comment"
    check Registry "$type_name"
fi
"$msiinfo" export "$msi" _ForceCodepage | grep -q '^932' || { echo "japanese-msi: no code page 932" >&2; exit 1; }
