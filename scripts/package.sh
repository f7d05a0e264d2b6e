#!/usr/bin/env bash
# Builds the Debian package into build/package/ from the release build, and checks it.
# Install it with:  sudo apt install ./build/package/ctlconf_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/setup.sh package  # lintian, for the check below
scripts/build.sh release
out=build/package
rm -rf "$out/_CPack_Packages" "$out"/ctlconf_*.deb
mkdir -p "$out"
(cd build/release && cpack -G DEB -B "$PWD/../package")
rm -rf "$out/_CPack_Packages"
tests/install/check_package.sh "$out"/ctlconf_*.deb
ls -l "$out"/ctlconf_*.deb
