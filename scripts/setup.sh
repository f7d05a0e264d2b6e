#!/usr/bin/env bash
# Installs the Debian packages the project needs, when any is missing. Build machines run
# as root; elsewhere sudo is used when it is there.
# Usage: scripts/setup.sh [windows]   (windows: also the mingw-w64 cross build and Wine)
set -euo pipefail
with_windows=${1:-}

packages=(
  cmake ninja-build g++ pkg-config
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libzip-dev libsodium-dev
  qt6-base-dev qt6-qpa-plugins libgl-dev
  qt6-translations-l10n xvfb xauth libxcb-cursor0
  zip unzip p7zip-full
  dpkg-dev file desktop-file-utils
)
if [ "$with_windows" = windows ]; then
  # The cross compiler, zlib for it, GoogleTest's source (built for mingw by
  # scripts/windows-deps.sh), Wine, a TrueType font for the uninstall check under Wine and
  # Python for the pair of pseudo-terminals that joins two COM ports there.
  packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine64 fonts-dejavu-core
             python3)
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
updated=
if [ "$with_windows" = windows ] && [ -z "$(apt-cache showsrc libzip 2>/dev/null | head -1)" ]; then
  # libzip for mingw is built from Debian's source package: the source index is needed. It
  # is the machine's own package sources again, as source entries.
  echo "setup: adding the source index of the configured package sources"
  src=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$(basename "$f")" != ctl-src.sources ] && sed -n 's/^Types:.*/Types: deb-src/; p' "$f" >>"$src" && echo >>"$src"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$src.list"
    [ -s "$src.list" ] && $SUDO cp "$src.list" /etc/apt/sources.list.d/ctl-src.list
    rm -f "$src.list"
  fi
  [ -s "$src" ] && $SUDO cp "$src" /etc/apt/sources.list.d/ctl-src.sources
  rm -f "$src"
  $SUDO apt-get update -qq
  updated=1
fi

missing=()
for p in "${packages[@]}"; do
  [ -z "$p" ] && continue
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
[ -n "$updated" ] || $SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

