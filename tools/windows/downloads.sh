#!/usr/bin/env bash
# The Windows downloads of a Windows build folder whose installer is built,
# and what the package managers need to offer them:
#   tools/windows/downloads.sh <build folder> <out folder> [<download address>]
# In the out folder: tavelin-<version>-windows-x64.zip (the programs stripped,
# README.txt and LICENSE.txt as Windows text, under a folder of the zip's
# name), tavelin-<version>-x64.msi, SHA256SUMS naming both, the Scoop manifest
# tavelin.json and the winget manifests in winget/. The address is the folder
# the zip and the installer will be downloaded from; the manifests name the
# files there. A version in it (…/v1.01/) stands for each later version too.
set -euo pipefail
build=$1 out=$2
placeholder=https://DOWNLOAD-ADDRESS.invalid/tavelin
address=${3:-$placeholder}
address=${address%/}

case $address in
https://* | http://*) ;;
*) echo "downloads: the download address must begin with https:// or http://: $address" >&2; exit 2 ;;
esac
# It goes into JSON and YAML as it is: nothing there may need escaping.
case $address in
*[[:space:]\"\'\\]*) echo "downloads: the download address holds a blank, a quote or a backslash" >&2; exit 2 ;;
esac
[ "$address" != "$placeholder" ] ||
    echo "downloads: no download address given; the manifests name $placeholder until it is filled in" >&2

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "downloads: $build is not a configured build folder" >&2; exit 2; }
here=$(cd "$(dirname "$0")/../.." && pwd)
strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$build/CMakeCache.txt")
name="tavelin-${version}-windows-x64"
zip="$name.zip" msi="tavelin-${version}-x64.msi"

mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "${out:?}/$name" "$out/$zip" "$out/$msi" "$out/SHA256SUMS" "$out/tavelin.json" "$out/winget"
mkdir "$out/$name"
while read -r program; do
    "${strip:-x86_64-w64-mingw32-strip}" -o "$out/$name/$(basename "$program")" "$program"
done <"$build/windows-programs.txt"
"$here/tools/windows-text.sh" "$here/tools/windows/README.txt" "$out/$name/README.txt" "$version"
"$here/tools/windows-text.sh" "$here/LICENSE" "$out/$name/LICENSE.txt"
(cd "$out" && find "$name" | LC_ALL=C sort | zip -q -X -@ "$zip")
rm -rf "${out:?}/$name"
cp "$build/$msi" "$out/$msi"

(cd "$out" && sha256sum "$zip" "$msi" >SHA256SUMS)
zip_hash=$(sha256sum "$out/$zip" | cut -d' ' -f1)
msi_hash=$(sha256sum "$out/$msi" | cut -d' ' -f1)
# What Windows shows of the installed product comes from the installer's own
# tables: its code, and the version it derives (1.1.0 for 1.01).
property() { msiinfo export "$out/$msi" Property | tr -d '\r' | awk -F '\t' -v p="$1" '$1 == p { print $2 }'; }
product_code=$(property ProductCode) upgrade_code=$(property UpgradeCode)
display_version=$(property ProductVersion) display_name=$(property ProductName)
[ -n "$product_code" ] && [ -n "$display_version" ] || { echo "downloads: $msi has no ProductCode" >&2; exit 1; }

# Later versions' addresses: this version's number in the address becomes
# Scoop's $version. Where the address has no version, the same folder will
# hold the newest files, so its SHA256SUMS tells the newest version.
later=${address//"$version"/\$version}
checkver=
if [ "$later" = "$address" ]; then
    checkver="
    \"checkver\": {
        \"url\": \"$address/SHA256SUMS\",
        \"regex\": \"tavelin-([\\\\d.]+)-windows-x64\\\\.zip\"
    },"
fi
# The Start-menu entry, for a build that has the window program.
shortcuts=
if grep -q '/tavelin\.exe$' "$build/windows-programs.txt"; then
    shortcuts='
    "shortcuts": [
        [
            "tavelin.exe",
            "Tavelin"
        ]
    ],'
fi
cat >"$out/tavelin.json" <<EOF
{
    "version": "$version",
    "description": "Exchanges two colours in a batch of image files (BMP, PNG, GIF, PPM, PGM)",
    "homepage": "$address",
    "license": "MIT",
    "notes": "The window's interface is Japanese.",
    "url": "$address/$zip",
    "hash": "$zip_hash",
    "extract_dir": "$name",
    "bin": "tavelin-swap.exe",$shortcuts$checkver
    "autoupdate": {
        "url": "$later/tavelin-\$version-windows-x64.zip",
        "extract_dir": "tavelin-\$version-windows-x64",
        "hash": {
            "url": "\$baseurl/SHA256SUMS",
            "regex": "\$sha256\\\\s+\\\\*?\$basename"
        }
    }
}
EOF

# winget: one folder of this version's manifests, as they go into
# winget-pkgs under manifests/t/Tavelin/Tavelin/<version>/.
id=Tavelin.Tavelin
mkdir "$out/winget"
header() {  # kind
    echo "# yaml-language-server: \$schema=https://aka.ms/winget-manifest.$1.1.6.0.schema.json"
    echo
    echo "PackageIdentifier: $id"
    echo "PackageVersion: '$version'"
}
{
    header version
    echo "DefaultLocale: en-US"
    echo "ManifestType: version"
    echo "ManifestVersion: 1.6.0"
} >"$out/winget/$id.yaml"
msi_hash_upper=$(tr a-f A-F <<<"$msi_hash")
{
    header installer
    cat <<EOF
InstallerLocale: ja-JP
InstallerType: msi
Scope: machine
UpgradeBehavior: install
ProductCode: '$product_code'
# Apps & features shows the installer's version, not the package's.
AppsAndFeaturesEntries:
- DisplayName: '$display_name'
  Publisher: Tavelin developers
  DisplayVersion: '$display_version'
  ProductCode: '$product_code'
  UpgradeCode: '$upgrade_code'
Installers:
- Architecture: x64
  InstallerUrl: '$address/$msi'
  InstallerSha256: $msi_hash_upper
  ProductCode: '$product_code'
ManifestType: installer
ManifestVersion: 1.6.0
EOF
} >"$out/winget/$id.installer.yaml"
locale() {  # locale kind short-description description
    header "$2"
    cat <<EOF
PackageLocale: $1
Publisher: Tavelin developers
PackageName: Tavelin
License: MIT
ShortDescription: '$3'
Description: '$4'
Moniker: tavelin
Tags:
- bmp
- gif
- png
- image
ManifestType: $2
ManifestVersion: 1.6.0
EOF
}
locale en-US defaultLocale "Exchanges two colours in a batch of image files." \
    "Every pixel of colour 1 becomes colour 2 and every pixel of colour 2 becomes colour 1, in BMP, PNG, GIF, PPM and PGM files, from a window (in Japanese) or from the command line (tavelin-swap)." \
    >"$out/winget/$id.locale.en-US.yaml"
locale ja-JP locale "画像ファイルの 2 つの色をまとめて入れ替えます。" \
    "BMP、PNG、GIF、PPM、PGM ファイルで、色 1 のピクセルを色 2 に、色 2 のピクセルを色 1 にします。ウィンドウからも、コマンド ライン (tavelin-swap) からも使えます。" \
    >"$out/winget/$id.locale.ja-JP.yaml"

echo "$out/$zip"
echo "$out/$msi"
echo "$out/SHA256SUMS"
echo "$out/tavelin.json"
echo "$out/winget/"
