#!/usr/bin/env bash
# Installs what building for Linux needs, builds Quor and keys the bundled sample through
# "Composite" and every diagnostic view into out/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-debian.sh --linux
cmake --preset default
cmake --build --preset default -j "$(nproc 2>/dev/null || echo 2)"
bash tools/render_sample.sh build/default out
