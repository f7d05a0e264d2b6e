#!/usr/bin/env bash
# Configures and builds one build tree. Usage: scripts/build.sh [release|asan|windows]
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
  windows)
    # The mingw-w64 cross build of the Qt-free targets, static .exe files in
    # build/windows/bin. The sample data (compiled by the native ctllib) comes from the
    # native release build.
    jobs=${CTL_JOBS:-3}
    launcher=
    if command -v ccache >/dev/null; then
      launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
    fi
    scripts/windows-deps.sh
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build/release -j"$jobs" --target ctl_sample_library ctl_reference \
      ctl_sample_configurations ctlsim ctlconf-cli
    cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
      -DCTL_WINDOWS_DEPS="$PWD/build/windows-deps/prefix" \
      $launcher >/dev/null
    cmake --build build/windows -j"$jobs"
    mkdir -p build/windows/bin
    for f in RE-D9 RE-D9.zip R31sprav.ini samples; do
      rm -rf "build/windows/bin/$f"
      cp -r "build/release/bin/$f" build/windows/bin/
    done
    ;;
  *) echo "usage: $0 [release|asan|windows]" >&2; exit 2 ;;
esac
