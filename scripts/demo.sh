#!/usr/bin/env bash
# A short demonstration on the bundled sample data: builds the toolset, then describes the
# sample device library in both its forms.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release >/dev/null
bin=build/release/bin
echo "== ctllib info $bin/RE-D9"
"$bin/ctllib" info "$bin/RE-D9"
echo
echo "== ctllib info $bin/RE-D9.zip"
"$bin/ctllib" info "$bin/RE-D9.zip"
