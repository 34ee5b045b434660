#!/bin/sh
# Text for Windows: a byte order mark, then CRLF line ends, as Notepad and
# every Windows editor expect.
#   tools/windows-text.sh IN OUT
set -eu
{
    printf '\357\273\277'
    sed 's/$/\r/' "$1"
} >"$2"
