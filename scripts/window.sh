#!/usr/bin/env bash
# Opens the configurator window on the sample library with a virtual controller (ctlsim)
# on a pseudo-terminal published as COM7, and the link page preset to it (USB, COM7), so
# that "Считать из контроллера" and "Записать в контроллер" work at once. Without a display
# it says so and runs the command-line demonstration instead.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "window.sh: no display (DISPLAY is not set); running the command-line demonstration"
  exec scripts/demo.sh
fi
scripts/setup.sh
scripts/build.sh release >/dev/null
bin=$PWD/build/release/bin

# The window's per-user files (settings, logs, COM links) stay in a folder of their own.
CTL_APPDATA=$(mktemp -d)
export CTL_APPDATA
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$CTL_APPDATA"
}
trap cleanup EXIT

mkdir -p "$CTL_APPDATA/Tesmar" "$CTL_APPDATA/user"
# The settings file is Windows-1251; these lines are ASCII.
cat >"$CTL_APPDATA/Tesmar/ctlconf.ini" <<INI
[Parametrs]
Way_BD=$bin/RE-D9
Type_BD=1
Way_prm=$CTL_APPDATA/user/
Report=1
[Link]
Type=lt232
COM=7
Speed=9600
isUSB=1
Timeout=1
Repeats=2
INI

"$bin/ctlsim" --type 06C9 --nnum 1 --pty --com 7 --library "$bin/RE-D9" \
  --sprav "$bin/R31sprav.ini" --config "$bin/samples/06C9-user.tsk" >"$CTL_APPDATA/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do grep -q '^ready' "$CTL_APPDATA/sim.out" 2>/dev/null && break; sleep 0.1; done
grep -q '^ready' "$CTL_APPDATA/sim.out" || { cat "$CTL_APPDATA/sim.out"; exit 1; }
echo "ctlsim: controller 06C9 on COM7 (the sample configuration's queue); starting ctlconf"
"$bin/ctlconf"
