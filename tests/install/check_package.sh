#!/usr/bin/env bash
# Checks the Debian package's contents and control fields.
# Usage: check_package.sh PACKAGE.deb
#        check_package.sh --build BUILD_DIR OUT_DIR   (makes the package with CPack first)
set -euo pipefail
fail() { echo "check_package: $*" >&2; exit 1; }
if [ "${1:-}" = "--build" ]; then
  build=$2
  out=$3
  rm -rf "$out"
  mkdir -p "$out"
  (cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) \
    || { cat "$out/cpack.log" >&2; fail "cpack failed"; }
  set -- "$out"/ctlconf_*.deb
fi
deb=$1
[ -f "$deb" ] || fail "no package $deb"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||')
has() { echo "$contents" | grep -qx "$1" || fail "the package lacks $1"; }
for f in /usr/bin/ctlconf-cli /usr/bin/ctlsim /usr/bin/ctllib /usr/bin/Uninstall \
         /usr/share/ctlconf/R31sprav.ini /usr/share/ctlconf/RE-D9.zip \
         /usr/share/ctlconf/RE-D9/version.txt /usr/share/ctlconf/samples/06C9-user.tsk \
         /usr/share/doc/ctlconf/README.md /usr/share/doc/ctlconf/copyright \
         /usr/share/doc/ctlconf/changelog.gz; do
  has "$f"
done
for d in ALG MOD TASK; do
  echo "$contents" | grep -q "^/usr/share/ctlconf/RE-D9/$d/." || fail "the library's $d is empty"
done
# Nothing outside /usr, and no build or test leftovers.
bad=$(echo "$contents" | grep -v '^/usr' | grep -v '^/\?\.\?$' || true)
[ -z "$bad" ] || fail "files outside /usr: $bad"
if echo "$contents" | grep -Eq '/(test_|bench_)[^/]*$|\.(a|o|cmake)$'; then
  fail "build leftovers in the package"
fi
# The window program brings its menu entry and icon.
if echo "$contents" | grep -qx /usr/bin/ctlconf; then
  for f in /usr/share/applications/ctlconf.desktop \
           /usr/share/icons/hicolor/scalable/apps/ctlconf.svg \
           /usr/share/icons/hicolor/256x256/apps/ctlconf.png \
           /usr/share/icons/hicolor/48x48/apps/ctlconf.png; do
    has "$f"
  done
fi

[ "$(dpkg-deb -f "$deb" Package)" = ctlconf ] || fail "the package is not named ctlconf"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libzip libsodium libstdc++6 libc6; do
  echo "$depends" | grep -q "$lib" || fail "Depends lacks $lib: $depends"
done
# The programs in the package are executable and stripped of nothing they need.
perm=$(dpkg-deb -c "$deb" | awk '$6 == "./usr/bin/ctlconf-cli" {print $1}')
[ "${perm:3:1}" = x ] || fail "ctlconf-cli is not executable ($perm)"
# The changelog is Debian's format and names the package's version.
version=$(dpkg-deb -f "$deb" Version)
top=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/ctlconf/changelog.gz | gzip -dc | head -1)
case "$top" in
  "ctlconf ($version) "*) ;;
  *) fail "the changelog's first entry is not version $version: $top" ;;
esac
# Lintian, where it is installed (scripts/setup.sh package): no errors.
if command -v lintian >/dev/null; then
  findings=$(lintian --no-tag-display-limit "$deb" 2>&1 || true)
  [ -n "$findings" ] && echo "$findings"
  if echo "$findings" | grep -q '^E: '; then fail "lintian finds errors"; fi
fi
echo "check_package: $deb is complete; Depends: $depends"
