#!/usr/bin/env bash
# Uninstall.exe under Wine removes a fake installation described with every section; the
# registry, the environment and the files are checked through Wine afterwards.
# Usage: tests/win32/uninstall-wine.sh WORKDIR
set -euo pipefail
source "$(dirname "$0")/wine-common.sh"
wine_prefix_ready
c=$WINEPREFIX/drive_c
inst=$c/ctltest/Product
rm -rf "$c/ctltest"
mkdir -p "$inst/sub" "$c/ctltest/keep"
echo a >"$inst/a.exe"
echo b >"$inst/sub/b.dll"
echo k >"$c/ctltest/keep/kept.txt"
printf '[Main]\r\nGone=1\r\nKept=2\r\n' >"$c/ctltest/settings.ini"
cp "$winbin/Uninstall.exe" "$inst/Uninstall.exe"
# A real COM-style server, registered through the real regsvr32: its registration writes
# HKCU\Software\CtlTest\ComServer, its unregistration removes the key.
comdll=$root/build/windows/tests/ctltestcom.dll
cp "$comdll" "$inst/ctltestcom.dll"
# A real TrueType font (Debian's DejaVu), listed as the installation's font.
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
cp "$font" "$inst/ctltest.ttf"
reg() { "$WINE" reg "$@" >/dev/null 2>&1; }
"$WINE" regsvr32 /s 'C:\ctltest\Product\ctltestcom.dll' >/dev/null 2>&1 || true
if ! "$WINE" reg query 'HKCU\Software\CtlTest\ComServer' /v Registered >/dev/null 2>&1; then
  echo "  FAIL regsvr32 did not register the test COM server"
  exit 1
fi
envkey='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
reg add 'HKCU\Software\CtlTest\Product\Sub' /v Name /d x /f
reg add 'HKCU\Software\CtlTest\Keep' /v Gone /d 1 /f
reg add 'HKCU\Software\CtlTest\Keep' /v Kept /d 2 /f
reg add "$envkey" /v CTLTEST_PATH /d 'C:\a;C:\ctltest\Product' /f
reg add "$envkey" /v CTLTEST_OLD /d 1 /f

# Every section of the description.
cat >"$inst/Uninstall.ini" <<'INI'
[General]
AppName=CtlTest
SilentMode=1
InstallDir=C:\ctltest\Product
RegAsmExe=C:\windows\Microsoft.NET\Framework\v4.0.30319\RegAsm.exe
[Messages]
0=CtlTest removal
[ExecAtUninstallStart]
1=C:\windows\system32\cmd.exe*?/c echo start> C:\ctltest\keep\start.txt*?HIDE*?YES*?NO
[ExecBeforeUninstall]
1=C:\windows\system32\cmd.exe*?/c echo before> C:\ctltest\keep\before.txt*?HIDE*?YES*?NO
[ExecAfterUninstall]
1=C:\windows\system32\cmd.exe*?/c echo after> C:\ctltest\keep\after.txt*?HIDE*?YES*?NO
[Environment]
1=UCTLTEST_PATH*?;C:\ctltest\Product
2=WCTLTEST_NEW*?new
3=DCTLTEST_OLD
[Fonts]
1=C:\ctltest\Product\missing.ttf
2=C:\ctltest\Product\ctltest.ttf
[ActiveX]
1=C:\ctltest\Product\missing.ocx
2=C:\ctltest\Product\ctltestcom.dll
[.NET-Assembly]
1=C:\ctltest\Product\missing.dll
[TypeLibrary]
1=C:\ctltest\Product\missing.tlb
[Wallpaper]
1=
[INIValues]
1=C:\ctltest\settings.ini*?Main*?Gone
[Files]
1=C:\ctltest\Product\a.exe
2=C:\ctltest\Product\sub\b.dll
3=C:\ctltest\Product\Uninstall.ini
4=C:\ctltest\Product\Uninstall.exe
5=C:\ctltest\Product\ctltestcom.dll
6=C:\ctltest\Product\ctltest.ttf
[RegistryValues]
1=DHKEY_CURRENT_USER\Software\CtlTest\Keep*?Gone
[RegistryKeys]
1=DHKEY_CURRENT_USER\Software\CtlTest\Product
[Folders]
1=C:\ctltest\Product\sub
2=C:\ctltest\Product
INI

# The first stage's report (the second runs detached): shown when a check fails.
workdir=${1:-$root/build/uninstall-wine}
mkdir -p "$workdir"
report=$workdir/report.txt
"$WINE" 'C:\ctltest\Product\Uninstall.exe' /S >"$report" 2>&1 || true
# The first stage restarts from the temporary folder and the copy deletes itself later:
# wait until every program of the prefix has ended.
for _ in $(seq 1 600); do
  [ -e "$c/ctltest/keep/after.txt" ] && [ ! -e "$inst" ] && break
  sleep 0.1
done
sleep 1

fail=0
expect() {  # expect TEXT CONDITION...
  local what=$1
  shift
  if "$@"; then echo "  ok   $what"; else echo "  FAIL $what"; fail=1; fi
}
query() { "$WINE" reg query "$@" 2>/dev/null | tr -d '\r'; }
expect "the installed files are gone" test ! -e "$inst/a.exe" -a ! -e "$inst/sub/b.dll"
expect "the COM server and the font file are gone" test ! -e "$inst/ctltestcom.dll" -a ! -e "$inst/ctltest.ttf"
expect "regsvr32 /u ran the server's DllUnregisterServer" \
  sh -c "! '$WINE' reg query 'HKCU\\Software\\CtlTest\\ComServer' >/dev/null 2>&1"
expect "the folders are gone" test ! -e "$inst"
expect "other files stay" test -e "$c/ctltest/keep/kept.txt"
expect "the execution entries ran" test -e "$c/ctltest/keep/before.txt" -a -e "$c/ctltest/keep/after.txt"
expect "the INI value is deleted, the other kept" \
  sh -c "! grep -q Gone '$c/ctltest/settings.ini' && grep -q Kept '$c/ctltest/settings.ini'"
expect "the registry key is deleted" sh -c "! '$WINE' reg query 'HKCU\\Software\\CtlTest\\Product' >/dev/null 2>&1"
expect "the registry value is deleted, the other kept" \
  sh -c "q=\$('$WINE' reg query 'HKCU\\Software\\CtlTest\\Keep' 2>/dev/null); ! echo \"\$q\" | grep -q Gone && echo \"\$q\" | grep -q Kept"
expect "U removed the value from the variable" \
  sh -c "'$WINE' reg query '$envkey' /v CTLTEST_PATH 2>/dev/null | tr -d '\\r' | grep -q 'C:\\\\a\$'"
expect "W set the variable" sh -c "'$WINE' reg query '$envkey' /v CTLTEST_NEW 2>/dev/null | grep -q new"
expect "D deleted the variable" sh -c "! '$WINE' reg query '$envkey' /v CTLTEST_OLD >/dev/null 2>&1"
expect "the wallpaper was reset" \
  sh -c "'$WINE' reg query 'HKCU\\Control Panel\\Desktop' /v TileWallpaper 2>/dev/null | grep -q 'REG_SZ *0'"
[ "$fail" -eq 0 ] || sed "s/^/  report: /" "$report"
rm -f "$report"
rm -rf "$c/ctltest"
exit $fail
