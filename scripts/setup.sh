#!/usr/bin/env bash
# Installs the Debian packages the project needs, when any is missing. Build machines run
# as root; elsewhere sudo is used when it is there.
set -euo pipefail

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
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
