#!/bin/sh
# Text for Windows: a byte order mark, then CRLF line ends, as Notepad and
# every Windows editor expect; @VERSION@ becomes the version given, so the
# notes name the very files they come with.
#   tools/windows-text.sh IN OUT [VERSION]
set -eu
version=${3:-}
case $version in
*[!0-9.]*) echo "windows-text: not a version: $version" >&2; exit 2 ;;
esac
if [ -z "$version" ] && grep -q '@VERSION@' "$1"; then
    echo "windows-text: $1 names the version; give it" >&2
    exit 2
fi
{
    printf '\357\273\277'
    sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' "$1"
} >"$2"
