#!/usr/bin/env bash
# Installs a build tree into a fresh prefix, moves the prefix elsewhere (the lookup is
# relative, so an installation can move), and runs the programs from its bin folder: they
# must find the reference file and the sample library in share/ctlconf.
# Usage: check_install.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/prefix"
p=$work/prefix
fail() { echo "check_install: $*" >&2; exit 1; }

for f in bin/ctlconf-cli bin/ctlsim bin/ctllib bin/Uninstall share/ctlconf/R31sprav.ini \
         share/ctlconf/RE-D9.zip share/ctlconf/RE-D9/version.txt \
         share/ctlconf/samples/06C9-user.tsk share/doc/ctlconf/README.md; do
  [ -e "$p/$f" ] || fail "$f is not installed"
done
[ -e "$p/bin/R31sprav.ini" ] && fail "the reference file is installed beside the programs"

# The reference file is installed as built: Windows-1251, not the UTF-8 source.
if iconv -f UTF-8 -t UTF-8 "$p/share/ctlconf/R31sprav.ini" >/dev/null 2>&1; then
  fail "the installed reference file is not Windows-1251"
fi

# Run from a folder that holds no data, so that nothing is found by accident.
cd "$work"
out=$("$p/bin/ctlconf-cli" types 2>&1) || fail "ctlconf-cli types failed: $out"
echo "$out" | grep -q '^06C9 ' || fail "ctlconf-cli types lists no 06C9: $out"
# Names from the reference file, and no complaint about missing data.
echo "$out" | grep -q 'R-41' || fail "ctlconf-cli types shows no names from the reference file: $out"
if echo "$out" | grep -q "$p/bin/"; then fail "ctlconf-cli looked for data in bin: $out"; fi

# A configuration outside any library folder: ctllib falls back to the installed library.
cp "$p/share/ctlconf/samples/06C9-user.tsk" "$work/"
out=$("$p/bin/ctllib" image "$work/06C9-user.tsk" 2>&1) \
  || fail "ctllib image of a configuration without --lib failed: $out"
out=$("$p/bin/ctllib" info "$p/share/ctlconf/RE-D9" 2>&1) || fail "ctllib info failed: $out"
echo "$out" | grep -q '^valid: *yes' || fail "ctllib info: $out"
"$p/bin/ctlsim" --help >/dev/null 2>&1 || fail "ctlsim --help failed"
echo "check_install: the installed programs find their data in $p/share/ctlconf"
