#!/usr/bin/env bash
# Builds the third-party libraries that Debian does not ship for mingw: libzip (from
# Debian's source package, against zlib from libz-mingw-w64-dev) and GoogleTest (from the
# source tree of Debian's googletest package), static, into build/windows-deps/prefix.
# A rerun with the same versions does nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deps=$root/build/windows-deps
prefix=$deps/prefix
toolchain=$root/cmake/mingw-w64.cmake
jobs=${CTL_JOBS:-3}
mkdir -p "$deps"

gtest_version=$(dpkg-query -W -f='${Version}' googletest)
zip_version=$(apt-cache showsrc libzip 2>/dev/null | awk '/^Version:/ {print $2; exit}')
stamp="libzip=$zip_version googletest=$gtest_version toolchain=$(md5sum "$toolchain" | cut -c1-12)"
if [ -f "$deps/stamp" ] && [ "$(cat "$deps/stamp")" = "$stamp" ]; then
  exit 0
fi
rm -rf "$prefix" "$deps/src" "$deps/build-libzip" "$deps/build-gtest"
mkdir -p "$deps/src"

echo "windows-deps: libzip $zip_version from the Debian source package"
(cd "$deps/src" && apt-get source --download-only "libzip=$zip_version" >/dev/null 2>&1 ||
   apt-get source --download-only libzip >/dev/null)
tar -C "$deps/src" -xf "$deps"/src/libzip_*.orig.tar.*
zipsrc=$(find "$deps/src" -maxdepth 1 -type d -name 'libzip-*' | head -1)
cmake -S "$zipsrc" -B "$deps/build-libzip" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
  -DBUILD_DOC=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
  -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
  -DENABLE_WINDOWS_CRYPTO=OFF -Wno-dev >/dev/null 2>&1
cmake --build "$deps/build-libzip" -j"$jobs" >/dev/null
cmake --install "$deps/build-libzip" >/dev/null

echo "windows-deps: GoogleTest $gtest_version from /usr/src/googletest"
cmake -S /usr/src/googletest -B "$deps/build-gtest" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF -Wno-dev >/dev/null
cmake --build "$deps/build-gtest" -j"$jobs" >/dev/null
cmake --install "$deps/build-gtest" >/dev/null

rm -rf "$deps/src" "$deps/build-libzip" "$deps/build-gtest"
echo "$stamp" >"$deps/stamp"
