#!/usr/bin/env bash
# Installs what Quor needs on Debian.
#   bash tools/setup-debian.sh           everything the test command needs
#   bash tools/setup-debian.sh --linux   only building quor and the Linux
#                                        plug-in and running their tests
set -euo pipefail
SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive

# Building, quor, the frei0r plug-in and the Linux tests (Slurm and munge
# for the farm test, melt for the frei0r plug-in's end-to-end test,
# cpp-httplib for quor serve, libdeflate for quor's PNG files, Chromium and
# Node for the page's browser test, clang and its sanitizer runtimes for the
# fuzzing targets, Python for tools/function_length.py).
linux_packages=(build-essential cmake git pkg-config python3
                libgtest-dev libgmock-dev libbenchmark-dev
                libopenimageio-dev openimageio-tools nlohmann-json3-dev
                ffmpeg slurm-wlm munge frei0r-plugins-dev melt
                libcpp-httplib-dev libdeflate-dev chromium clang libclang-rt-14-dev)
# Node and npm from Debian only where the machine has none: a Node.js of its
# own (from NodeSource, say) conflicts with Debian's npm package.
command -v node >/dev/null 2>&1 || linux_packages+=(nodejs)
command -v npm >/dev/null 2>&1 || linux_packages+=(npm)

# The Windows plug-ins' cross-build and Wine to run them against the Linux
# build.
windows_packages=(g++-mingw-w64-i686 wine wine32:i386
                  g++-mingw-w64-x86-64-posix wine64)

packages=("${linux_packages[@]}")
case "${1:-}" in
  --linux) ;;
  "") packages+=("${windows_packages[@]}") ;;
  *) echo "usage: $0 [--linux]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "All packages are installed."
  exit 0
fi
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
   ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -q
$SUDO apt-get install -y -q "${missing[@]}"
