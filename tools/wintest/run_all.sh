#!/usr/bin/env bash
# Builds the Windows plug-ins with the win32 and win64 presets (AEQUOR.AEX,
# AEQUOR64.AEX) and the Linux plug-in with the case runner, checks each DLL's
# exports and imports, reads its property list back under Wine (32-bit Wine
# for the one, 64-bit Wine for the other) and compares every case's output
# bytes with the Linux build's. With win64 also the OpenFX bundle: the
# exports and imports of Contents/Win64/Quor.ofx, and its listing and renders
# through the Windows build of the OpenFX test host against the Linux
# bundle's. Exits non-zero on any failure.
#   run_all.sh <repo> <work-dir> [win32|win64 ...]   (default: both)
# QUOR_NATIVE_BUILD=<build-dir> compares with that Linux build (one that has
# bin/AEQUOR.so and bin/case_runner, such as build/dev) instead of making one.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: run_all.sh <repo> <work-dir> [win32|win64 ...]" >&2
  exit 2
fi
repo=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
shift 2
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(win32 win64); fi
jobs=${QUOR_JOBS:-$(nproc 2>/dev/null || echo 2)}
here="$repo/tools/wintest"

step_start=$SECONDS
step() {
  echo "=== wintest: $1 ($((SECONDS - step_start)) s so far)"
}

linux_targets=(quor_plugin quor_case_runner quor_ofx quor_ofxhost_program)
if [ -n "${QUOR_NATIVE_BUILD:-}" ]; then
  native=$(cd "$QUOR_NATIVE_BUILD" && pwd)
  step "Linux build: $native"
  cmake --build "$native" -j "$jobs" --target "${linux_targets[@]}"
else
  native="$work/native"
  step "Linux build"
  cmake -S "$repo" -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUOR_BUILD_TESTS=OFF -DQUOR_BUILD_BENCH=OFF >"$work/native-configure.log" 2>&1 ||
    { cat "$work/native-configure.log"; exit 1; }
  cmake --build "$native" -j "$jobs" --target "${linux_targets[@]}"
fi

for target in "${targets[@]}"; do
  case "$target" in
    win32) dll=AEQUOR.AEX; objdump=i686-w64-mingw32-objdump ;;
    win64) dll=AEQUOR64.AEX; objdump=x86_64-w64-mingw32-objdump ;;
    *) echo "run_all: unknown target '$target'" >&2; exit 2 ;;
  esac

  step "$target build"
  cmake --preset "$target" -S "$repo" -B "$work/$target" >"$work/$target-configure.log" 2>&1 ||
    { cat "$work/$target-configure.log"; exit 1; }
  ofx_targets=()
  if [ "$target" = win64 ]; then ofx_targets=(quor_ofx quor_ofxhost_program); fi
  cmake --build "$work/$target" -j "$jobs" --target quor_plugin quor_case_runner "${ofx_targets[@]}"

  step "$target exports and imports"
  bash "$here/check_exports.sh" "$work/$target/bin/$dll" "$target"
  # The test program must run on its own too: no MinGW runtime DLL beside it.
  if "$objdump" -p "$work/$target/bin/case_runner.exe" |
     grep -i "DLL Name:" | grep -qiv -E "kernel32|msvcrt|user32|advapi32|ntdll"; then
    echo "wintest: $target case_runner.exe needs a non-system DLL" >&2
    exit 1
  fi

  step "Linux against $target"
  QUOR_WINEARCH=$target bash "$here/compare.sh" \
    "$native/bin/case_runner" "$native/bin/AEQUOR.so" \
    "$work/$target/bin/case_runner.exe" "$work/$target/bin/$dll" "$work/compare-$target"

  if [ "$target" = win64 ]; then
    step "win64 OpenFX bundle exports and imports"
    winbundle="$work/win64/ofx/Quor.ofx.bundle/Contents/Win64"
    bash "$here/check_exports.sh" "$winbundle/Quor.ofx" win64 OfxGetNumberOfPlugins OfxGetPlugin
    if [ ! -f "$winbundle/$dll" ]; then
      echo "wintest: no $dll beside Quor.ofx in the bundle" >&2
      exit 1
    fi
    if "$objdump" -p "$work/win64/bin/ofxhost.exe" |
       grep -i "DLL Name:" | grep -qiv -E "kernel32|msvcrt|user32|advapi32|ntdll"; then
      echo "wintest: ofxhost.exe needs a non-system DLL" >&2
      exit 1
    fi
    step "Linux OpenFX bundle against win64"
    bash "$here/ofx_compare.sh" "$native/bin/ofxhost" \
      "$native/ofx/Quor.ofx.bundle/Contents/Linux-x86-64/Quor.ofx" \
      "$work/win64/bin/ofxhost.exe" "$winbundle/Quor.ofx" "$work/ofx-compare"
  fi
done
step "done"
