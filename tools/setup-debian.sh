#!/usr/bin/env bash
# Installs what building, testing and running Quor needs on Debian.
set -euo pipefail
SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive

packages=(build-essential cmake git pkg-config
          libgtest-dev libgmock-dev libbenchmark-dev
          libopenimageio-dev openimageio-tools nlohmann-json3-dev
          g++-mingw-w64-i686 wine wine32:i386
          g++-mingw-w64-x86-64-posix wine64)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "All packages are installed."
  exit 0
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -q
$SUDO apt-get install -y -q "${missing[@]}"
