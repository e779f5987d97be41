#!/usr/bin/env bash
# Makes the release archives from finished builds:
#   release.sh LINUX_BUILD WIN32_BUILD WIN64_BUILD OUT_DIR
# OUT_DIR/quor-VERSION-linux-x86_64.tar.gz: what `cmake --install --strip`
# puts under a prefix (bin/quor, lib/quor/ with the plug-in and the image
# library, lib/frei0r-1/quor.so, the OpenFX bundle under OFX/Plugins when the
# build has it, share/quor/presets), with README.md, the guide, LICENSE and
# CHANGELOG.md, in one folder quor-VERSION/.
# OUT_DIR/quor-VERSION-windows.zip: AEQUOR.AEX and AEQUOR64.AEX stripped of
# their debug information, the presets, a read-me for the host's plug-in
# folder, LICENSE and CHANGELOG.md, in one folder Quor/.
# VERSION is the project's version (CMakeLists.txt). Prints the two paths.
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: release.sh LINUX_BUILD WIN32_BUILD WIN64_BUILD OUT_DIR" >&2
  exit 2
fi
repo=$(cd "$(dirname "$0")/../.." && pwd)
linux=$(cd "$1" && pwd)
win32=$(cd "$2" && pwd)
win64=$(cd "$3" && pwd)
mkdir -p "$4"
out=$(cd "$4" && pwd)
version=$(sed -n 's/^project(Quor VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
[ -n "$version" ] || { echo "release: no version in CMakeLists.txt" >&2; exit 1; }

for dll in "$win32/bin/AEQUOR.AEX" "$win64/bin/AEQUOR64.AEX"; do
  [ -f "$dll" ] || { echo "release: $dll is missing; build the win32 and win64 presets" >&2; exit 1; }
done

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# Linux: the install tree of the build, stripped.
name=quor-$version
cmake --build "$linux" --target quor quor_plugin quor_frei0r >/dev/null
# The OpenFX bundle is installed with the rest when the build has its target.
if cmake --build "$linux" --target help 2>/dev/null | grep -q '\bquor_ofx\b'; then
  cmake --build "$linux" --target quor_ofx >/dev/null
fi
cmake --install "$linux" --prefix "$stage/$name" --strip >/dev/null
cp "$repo/README.md" "$repo/LICENSE" "$repo/CHANGELOG.md" "$stage/$name/"
mkdir -p "$stage/$name/share/doc/quor"
cp "$repo/docs/guide.md" "$stage/$name/share/doc/quor/"
tarball="$out/quor-$version-linux-x86_64.tar.gz"
tar -C "$stage" --owner=0 --group=0 --numeric-owner -czf "$tarball" "$name"

# Windows: the two plug-in files side by side, as they ship in one folder.
mkdir -p "$stage/Quor/presets"
i686-w64-mingw32-strip --strip-debug -o "$stage/Quor/AEQUOR.AEX" "$win32/bin/AEQUOR.AEX"
x86_64-w64-mingw32-strip --strip-debug -o "$stage/Quor/AEQUOR64.AEX" "$win64/bin/AEQUOR64.AEX"
cp "$repo"/cli/presets/*.json "$stage/Quor/presets/"
cp "$repo/tools/release/README-host.txt" "$stage/Quor/README.txt"
cp "$repo/LICENSE" "$stage/Quor/LICENSE.txt"
cp "$repo/CHANGELOG.md" "$stage/Quor/CHANGELOG.md"
# Windows line ends for the text files that Notepad opens.
for text in "$stage/Quor/README.txt" "$stage/Quor/LICENSE.txt"; do
  sed -i 's/\r\{0,1\}$/\r/' "$text"
done
zipfile="$out/quor-$version-windows.zip"
rm -f "$zipfile"
(cd "$stage" && zip -q -X -r "$zipfile" Quor)

echo "$tarball"
echo "$zipfile"
