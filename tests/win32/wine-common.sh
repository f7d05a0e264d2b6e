# Sourced by the Wine test stage and the Wine benchmark: a private Wine prefix under build/,
# quiet and headless, and helpers that start the native simulator.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
WINE=${WINE:-/usr/lib/wine/wine64}
[ -x "$WINE" ] || WINE=$(command -v wine64 || command -v wine)
export WINEPREFIX=$root/build/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
# The Russian ANSI code page (1251), as on the users' machines.
export LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8 2>/dev/null
winbin=$root/build/windows/bin
linbin=$root/build/release/bin

wine_prefix_ready() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    timeout 300 "$WINE" wineboot -i >/dev/null 2>&1 || true
    timeout 60 "$(dirname "$WINE")/wineserver" -w 2>/dev/null || true
  fi
}

# start_sim LOG ARGS...: starts the native ctlsim, waits for "ready"; sim_pid is set.
# With sim_exe set (start_winsim) the Windows ctlsim under Wine instead.
start_sim() {
  local log=$1
  shift
  ${sim_exe:-"$linbin/ctlsim"} "$@" >"$log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 1 300); do
    grep -q '^ready' "$log" && return 0
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "ctlsim did not start:" >&2
  cat "$log" >&2
  return 1
}

# start_winsim LOG ARGS...: the Windows ctlsim under Wine, as start_sim.
start_winsim() { sim_exe="$WINE $winbin/ctlsim.exe" start_sim "$@"; }

stop_sim() {
  if [ -n "${sim_pid:-}" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=
  fi
}

# sim_port LOG tcp|udp: the port ctlsim printed.
sim_port() { awk -v k="$2" '$1 == k {split($2, a, ":"); sub(/\r$/, "", a[2]); print a[2]; exit}' "$1"; }
