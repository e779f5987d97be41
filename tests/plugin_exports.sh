#!/usr/bin/env bash
# The plug-in file exports exactly one symbol: main.
set -euo pipefail
exports=$(nm -D --defined-only "$1" | awk '{print $3}' | sort -u)
if [ "$exports" != "main" ]; then
  echo "expected only 'main' to be exported from $1, found:"
  echo "$exports"
  exit 1
fi
echo "$1 exports only main"
