#!/usr/bin/env bash
# The Windows stage: the mingw cross build run under Wine.
#  1. the unit tests of every cross-built target and the fuzz corpora replayed (ctest);
#  2. the Windows ctlconf-cli against the native ctlsim over TCP, UDP and a COM port that
#     Wine maps to the simulator's pseudo-terminal;
#  3. the Windows ctlconf-cli against the Windows ctlsim over TCP, UDP and a pair of COM
#     ports joined like a null-modem cable;
#  4. Uninstall removing a fake installation, checked through Wine afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/win32/wine-common.sh
jobs=${CTL_JOBS:-3}

scripts/build.sh windows
wine_prefix_ready

echo "== Windows unit tests and fuzz corpora under Wine"
skip=$(cat tests/win32/posix-only.txt tests/win32/known-failures.txt | grep -v '^#' | grep -v '^$' |
  paste -sd'|')
# Many short Wine processes side by side now and then lose the server connection while it
# starts ("recvmsg: Connection reset by peer"): such a test passes when run again, a real
# failure fails every time.
ctest --test-dir build/windows --output-on-failure -j"$jobs" --timeout 300 -E "$skip" \
  --repeat until-pass:3

echo "== Windows ctlconf-cli against the native ctlsim"
work=$(mktemp -d "$root/build/wine-e2e.XXXXXX")
trap 'stop_sim; rm -rf "$work"' EXIT
export CTL_APPDATA=$work/appdata
mkdir -p "$CTL_APPDATA"
sample=$(ls "$linbin"/samples/*.tsk | head -1)
passed=0
failed=0
check() {  # check NAME COMMAND...: runs a command, counts the outcome
  local name=$1
  shift
  if "$@" >"$work/out.txt" 2>&1; then
    passed=$((passed + 1))
    echo "ok   $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name"
    sed 's/^/     /' "$work/out.txt"
  fi
}
read_both() {  # read_both LINK...: the Windows and the Linux reads give the same file
  "$WINE" "$winbin/ctlconf-cli.exe" queue read "$@" -o "$work/win.tsk" &&
    "$linbin/ctlconf-cli" queue read "$@" -o "$work/lin.tsk" &&
    cmp "$work/win.tsk" "$work/lin.tsk"
}
# read_same REFERENCE LINK...: the Windows read gives the same file as REFERENCE
read_same() {
  local ref=$1
  shift
  "$WINE" "$winbin/ctlconf-cli.exe" queue read "$@" -o "$work/win.tsk" && cmp "$work/win.tsk" "$ref"
}
common=(--nnum 1 --timeout 1 --repeats 3 --library "$linbin/RE-D9")
for carrier in tcp udp; do
  start_sim "$work/sim.log" --type 06C9 --nnum 1 --$carrier 127.0.0.1:0
  port=$(sim_port "$work/sim.log" $carrier)
  check "$carrier: queue write" "$WINE" "$winbin/ctlconf-cli.exe" queue write "$sample" \
    --$carrier 127.0.0.1:"$port" "${common[@]}"
  check "$carrier: queue read matches the Linux read" read_both --$carrier 127.0.0.1:"$port" "${common[@]}"
  [ -f "$work/lin.tsk" ] && cp "$work/lin.tsk" "$work/native-$carrier.tsk"
  stop_sim
done
# COM7 in Wine is the simulator's pseudo-terminal.
start_sim "$work/sim.log" --type 06C9 --nnum 1 --pty
pty=$(awk '$1 == "pty" {print $2; exit}' "$work/sim.log")
ln -sfn "$pty" "$WINEPREFIX/dosdevices/com7"
check "COM7: queue write" "$WINE" "$winbin/ctlconf-cli.exe" queue write "$sample" --com 7 "${common[@]}"
check "COM7: queue read" "$WINE" "$winbin/ctlconf-cli.exe" queue read --com 7 "${common[@]}" -o "$work/com.tsk"
stop_sim
rm -f "$WINEPREFIX/dosdevices/com7"

echo "== Windows ctlconf-cli against the Windows ctlsim"
# The same write as into the native simulator: the read must give the same file.
for carrier in tcp udp; do
  if ! start_winsim "$work/winsim.log" --type 06C9 --nnum 1 --$carrier 127.0.0.1:0; then
    check "$carrier: the Windows ctlsim starts" false
    stop_sim
    continue
  fi
  port=$(sim_port "$work/winsim.log" $carrier)
  check "$carrier: queue write into the Windows ctlsim" "$WINE" "$winbin/ctlconf-cli.exe" queue \
    write "$sample" --$carrier 127.0.0.1:"$port" "${common[@]}"
  check "$carrier: its queue read matches the native simulator's" read_same \
    "$work/native-$carrier.tsk" --$carrier 127.0.0.1:"$port" "${common[@]}"
  stop_sim
done
# COM8 (the simulator) and COM7 (ctlconf-cli) joined by two pseudo-terminals.
if ! command -v python3 >/dev/null; then
  check "COM8 to COM7: python3 for the pair of pseudo-terminals" false
else
  python3 tests/win32/pty-pair.py >"$work/pair.txt" &
  pair_pid=$!
  for _ in $(seq 1 50); do [ "$(wc -l <"$work/pair.txt")" -ge 2 ] && break; sleep 0.1; done
  ln -sfn "$(sed -n 1p "$work/pair.txt")" "$WINEPREFIX/dosdevices/com8"
  ln -sfn "$(sed -n 2p "$work/pair.txt")" "$WINEPREFIX/dosdevices/com7"
  if start_winsim "$work/winsim.log" --type 06C9 --nnum 1 --com 8; then
    check "COM8 to COM7: queue write into the Windows ctlsim" "$WINE" "$winbin/ctlconf-cli.exe" \
      queue write "$sample" --com 7 "${common[@]}"
    check "COM8 to COM7: its queue read matches the native simulator's" read_same \
      "$work/native-tcp.tsk" --com 7 "${common[@]}"
  else
    check "COM8: the Windows ctlsim starts" false
  fi
  stop_sim
  kill "$pair_pid" 2>/dev/null || true
  wait "$pair_pid" 2>/dev/null || true
  rm -f "$WINEPREFIX/dosdevices/com7" "$WINEPREFIX/dosdevices/com8"
fi
pty_refused() {  # no pseudo-terminals on Windows: a wrong command line with the reason
  local rc=0
  "$WINE" "$winbin/ctlsim.exe" --pty >"$work/pty.txt" 2>&1 || rc=$?
  [ "$rc" -eq 2 ] && grep -q 'not available on Windows' "$work/pty.txt"
}
check "the Windows ctlsim refuses --pty with the reason" pty_refused

# The port list comes from HARDWARE\DEVICEMAP\SERIALCOMM with the friendly name found in the
# device tree.
ports_from_registry() {
  local enum='HKLM\System\CurrentControlSet\Enum\CtlTest\Port9'
  "$WINE" reg add "$enum" /v FriendlyName /d 'CtlTest Serial (COM9)' /f >/dev/null 2>&1 &&
    "$WINE" reg add "$enum\Device Parameters" /v PortName /d COM9 /f >/dev/null 2>&1 &&
    "$WINE" reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\CtlTest9' /d COM9 /f >/dev/null 2>&1 &&
    "$WINE" "$winbin/ctlconf-cli.exe" ports | tr -d '\r' | tee "$work/ports.txt" | grep -q 'COM9 - CtlTest Serial'
  local rc=$?
  "$WINE" reg delete 'HKLM\System\CurrentControlSet\Enum\CtlTest' /f >/dev/null 2>&1
  "$WINE" reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\CtlTest9' /f >/dev/null 2>&1
  return $rc
}
check "the port list from the registry with friendly names" ports_from_registry

if [ -x tests/win32/uninstall-wine.sh ] && [ -f "$winbin/Uninstall.exe" ]; then
  echo "== Uninstall under Wine"
  check "Uninstall removes a fake installation" tests/win32/uninstall-wine.sh "$work/uninstall"
fi

echo "wine: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
