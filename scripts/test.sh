#!/usr/bin/env bash
# The whole test suite, from a fresh machine: installs what is missing, builds, runs the
# tests, then builds and runs them again under AddressSanitizer and
# UndefinedBehaviorSanitizer together with short libFuzzer runs, and finally the Windows
# cross build under Wine (scripts/test-windows.sh) and the Debian package installed on a
# clean minimal Debian (scripts/clean-install-trial.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh windows
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== build and test (release)"
scripts/build.sh release
ctest --test-dir build/release --output-on-failure -j"$jobs"

echo "== build and test (address and undefined-behaviour sanitizers, fuzzers)"
scripts/build.sh asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j"$jobs"

echo "== Windows cross build under Wine"
scripts/test-windows.sh

echo "== the Debian package on a clean machine"
scripts/package.sh
rc=0
scripts/clean-install-trial.sh || rc=$?
if [ "$rc" -eq 77 ]; then echo "== the clean-machine trial was skipped (see above)"; elif [ "$rc" -ne 0 ]; then exit "$rc"; fi
