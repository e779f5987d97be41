#!/usr/bin/env bash
# Makes both release archives and checks them as a user would meet them:
#   release_test.sh LINUX_BUILD WIN32_BUILD WIN64_BUILD
# The Linux archive unpacks into one folder with quor, its plug-in, the image
# library, the frei0r and OpenFX plug-ins, the presets and the documents,
# nothing carrying debug information, and the unpacked quor keys a frame
# with the same bytes as the build's; the Windows archive holds exactly the
# two plug-in files, the presets and the documents, each file a DLL of its
# kind exporting only `main`, stripped, with a version resource.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
linux=$(cd "$1" && pwd)
win32=$(cd "$2" && pwd)
win64=$(cd "$3" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "release_test: $*" >&2; failed=1; }

mapfile -t archives < <(bash "$here/release.sh" "$linux" "$win32" "$win64" "$work/out")
tarball=${archives[0]}
zipfile=${archives[1]}
version=$(sed -n 's/^project(Quor VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
[ "$(basename "$tarball")" = "quor-$version-linux-x86_64.tar.gz" ] || fail "named $tarball"
[ "$(basename "$zipfile")" = "quor-$version-windows.zip" ] || fail "named $zipfile"

# Linux.
mkdir "$work/linux"
tar -C "$work/linux" -xzf "$tarball"
root="$work/linux/quor-$version"
[ "$(ls "$work/linux")" = "quor-$version" ] || fail "the tarball is not one folder quor-$version"
for f in bin/quor lib/quor/AEQUOR.so lib/quor/quor_images.so lib/frei0r-1/quor.so \
         share/quor/presets/blue.json share/quor/presets/green.json \
         README.md LICENSE CHANGELOG.md share/doc/quor/guide.md; do
  [ -f "$root/$f" ] || fail "the tarball has no $f"
done
if grep -q "install(TARGETS quor_ofx" "$repo/ofx/CMakeLists.txt"; then
  ofx=$(find "$root/OFX/Plugins/Quor.ofx.bundle/Contents" -name Quor.ofx 2>/dev/null | head -n1)
  [ -n "$ofx" ] || fail "the tarball has no OpenFX bundle"
fi
while IFS= read -r -d '' file; do
  if file -b "$file" | grep -q ELF && objdump -h "$file" | grep -q '\.debug_'; then
    fail "${file#"$root"/} carries debug information"
  fi
done < <(find "$root" -type f -print0)
# The unpacked quor finds its plug-in and presets where it was installed.
"$root/bin/quor" --version | grep -q "^quor $version " || fail "quor --version: $("$root/bin/quor" --version)"
oiiotool --pattern fill:top=0.1,0.2,0.8,1:bottom=0.2,0.3,0.7,1 64x48 4 \
  --pattern constant:color=0.8,0.5,0.3,1 20x20 4 --origin +20+14 --over --ch R,G,B -d uint8 \
  -o "$work/fg.png"
oiiotool --pattern checker:color1=0.9,0.9,0.2:color2=0.3,0.6,0.3 64x48 3 -d uint8 -o "$work/bg.png"
"$root/bin/quor" render --fg "$work/fg.png" --bg "$work/bg.png" --preset blue \
  --out "$work/unpacked.png" 2>"$work/unpacked.err" || fail "the unpacked quor: $(cat "$work/unpacked.err")"
"$linux/bin/quor" render --fg "$work/fg.png" --bg "$work/bg.png" --preset blue \
  --out "$work/built.png" 2>/dev/null
oiiotool -q "$work/unpacked.png" "$work/built.png" --diff >/dev/null 2>&1 ||
  fail "the unpacked quor keys other pixels than the build's"

# Windows.
want="Quor/
Quor/AEQUOR.AEX
Quor/AEQUOR64.AEX
Quor/CHANGELOG.md
Quor/LICENSE.txt
Quor/README.txt
Quor/presets/
Quor/presets/blue.json
Quor/presets/green.json"
have=$(unzip -Z1 "$zipfile" | sort)
[ "$have" = "$want" ] || fail "the zip holds:
$have"
mkdir "$work/windows"
unzip -q "$zipfile" -d "$work/windows"
for pair in "AEQUOR.AEX win32 i686" "AEQUOR64.AEX win64 x86_64"; do
  read -r dll arch triple <<<"$pair"
  path="$work/windows/Quor/$dll"
  bash "$repo/tools/wintest/check_exports.sh" "$path" "$arch" || fail "$dll: its exports"
  if "$triple-w64-mingw32-objdump" -h "$path" | grep -q '\.debug_'; then
    fail "$dll carries debug information"
  fi
  python3 - "$path" "$version" <<'PY' || fail "$dll has no version resource of $version"
import sys
data = open(sys.argv[1], "rb").read()
def wide(text):
    return text.encode("utf-16-le")
need = [wide("VS_VERSION_INFO"), wide("FileVersion"), wide(sys.argv[2]), wide("Quor")]
sys.exit(0 if all(n in data for n in need) else 1)
PY
done
grep -q "Plug-ins" "$work/windows/Quor/README.txt" || fail "the read-me does not name the plug-in folder"
grep -q $'\r$' "$work/windows/Quor/README.txt" || fail "the read-me has no Windows line ends"

if [ "$failed" -ne 0 ]; then exit 1; fi
echo "release_test: both archives pass ($(du -h "$tarball" | cut -f1) and $(du -h "$zipfile" | cut -f1))"
