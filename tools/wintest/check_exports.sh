#!/usr/bin/env bash
# Checks a Windows plug-in file: a DLL for its processor (win32: 32-bit x86,
# the default; win64: x86-64) whose only export is `main` (or exactly the
# names given after the processor, as for Quor.ofx), undecorated, importing
# from system DLLs only (no MinGW runtime DLL such as libstdc++, libgcc_s or
# libwinpthread beside it).
#   check_exports.sh path/to/AEQUOR.AEX [win32|win64 [EXPORT ...]]
set -euo pipefail
dll=${1:?usage: check_exports.sh AEQUOR.AEX [win32|win64]}
arch=${2:-win32}
shift $(( $# < 2 ? $# : 2 ))
want_exports=${*:-main}
case "$arch" in
  win32) want_format=pei-i386; what="32-bit x86"
         objdump=${OBJDUMP:-i686-w64-mingw32-objdump} ;;
  win64) want_format=pei-x86-64; what="64-bit x86-64"
         objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump} ;;
  *) echo "check_exports: unknown target '$arch'" >&2; exit 2 ;;
esac

dump=$("$objdump" -p "$dll")
failed=0

format=$(sed -n 's/.*file format \(.*\)$/\1/p' <<<"$dump" | head -n1)
if [ "$format" != "$want_format" ]; then
  echo "check_exports: $dll is '$format', not a $what DLL" >&2
  failed=1
fi

# Names listed under the export name pointer table, one per "[ n] name" line.
exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
               on && /^[ \t]*\[/ {sub(/^[ \t]*\[[ 0-9]*\][ \t]*/, ""); print; next}
               on {on = 0}' <<<"$dump")
if [ "$(sort <<<"$exports" | tr '\n' ' ' | sed 's/ $//')" != "$(tr ' ' '\n' <<<"$want_exports" | sort | tr '\n' ' ' | sed 's/ $//')" ]; then
  echo "check_exports: exports are not exactly '$want_exports':" >&2
  printf '  %s\n' ${exports:-"(none)"} >&2
  failed=1
fi

imports=$(sed -n 's/^[ \t]*DLL Name: //p' <<<"$dump")
if [ -z "$imports" ]; then
  echo "check_exports: no import table found" >&2
  failed=1
fi
for name in $imports; do
  case "${name,,}" in
    kernel32.dll|msvcrt.dll|user32.dll|advapi32.dll|gdi32.dll|ntdll.dll|shell32.dll|\
    ole32.dll|oleaut32.dll|ws2_32.dll|bcrypt.dll|ucrtbase.dll|api-ms-win-*.dll) ;;
    *) echo "check_exports: imports from $name, which is not a system DLL" >&2
       failed=1 ;;
  esac
done

if [ "$failed" -ne 0 ]; then
  exit 1
fi
echo "check_exports: $(basename "$dll") exports only $want_exports; imports $(tr '\n' ' ' <<<"$imports")"
