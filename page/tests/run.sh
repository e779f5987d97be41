#!/usr/bin/env bash
# The page's browser test: page/tests/run.sh BUILD_DIR [ARTEFACT_DIR]
# Installs playwright-core (no browser: it drives the system's Chromium) into
# BUILD_DIR/page-tests with npm ci, then runs page_test.mjs; the screenshot
# and the exported preset are kept in ARTEFACT_DIR (default
# BUILD_DIR/page-tests/artefacts).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
artefacts=${2:-$build/page-tests/artefacts}
if ! command -v chromium >/dev/null; then
  echo "page test: SKIPPED: no chromium on PATH (bash tools/setup-debian.sh --linux installs it)"
  exit 0
fi
for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "page test: $tool is missing" >&2; exit 1; }
done
work=$build/page-tests
mkdir -p "$work"
cp "$here/package.json" "$here/package-lock.json" "$here/page_test.mjs" "$work/"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
(cd "$work" && npm ci --no-audit --no-fund --loglevel=error)
cmake --build "$build" --target quor sample >/dev/null
timeout 180 node "$work/page_test.mjs" "$build/bin/quor" "$build/sample" \
  "$repo/samples/sample.json" "$artefacts"
