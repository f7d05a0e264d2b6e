#!/usr/bin/env bash
# Configures and builds one build tree. Usage: scripts/build.sh [release|asan]
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
case "$kind" in
  release)
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build/release
    ;;
  asan)
    # Sanitizers and the libFuzzer targets need clang.
    cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCTL_SANITIZE=ON -DCTL_FUZZ=ON -DCTL_BENCH=OFF >/dev/null
    cmake --build build/asan
    ;;
  *) echo "usage: $0 [release|asan]" >&2; exit 2 ;;
esac
