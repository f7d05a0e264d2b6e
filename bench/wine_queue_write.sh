#!/usr/bin/env bash
# A queue write over TCP loopback against the native ctlsim: the Windows ctlconf-cli under
# Wine and the Linux ctlconf-cli, in the same run; then the Windows ctlconf-cli against the
# Windows ctlsim, both under Wine. Prints the median of RUNS writes each and the ratios.
# Needs scripts/build.sh release and windows first. Usage: bench/wine_queue_write.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/win32/wine-common.sh
runs=${1:-5}
wine_prefix_ready
work=$(mktemp -d "$root/build/wine-bench.XXXXXX")
trap 'stop_sim; rm -rf "$work"' EXIT
export CTL_APPDATA=$work/appdata
mkdir -p "$CTL_APPDATA"
sample=$(ls "$linbin"/samples/*.tsk | head -1)
start_sim "$work/sim.log" --type 06C9 --nnum 1 --tcp 127.0.0.1:0
port=$(sim_port "$work/sim.log" tcp)
link=(--tcp 127.0.0.1:"$port" --nnum 1 --timeout 1 --repeats 3 --library "$linbin/RE-D9")

median_ms() {  # median_ms COMMAND...: the median wall time of RUNS runs, in ms
  local times=()
  for _ in $(seq 1 "$runs"); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
    t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

"$WINE" "$winbin/ctlconf-cli.exe" >/dev/null 2>&1 || true  # warms the prefix
linux=$(median_ms "$linbin/ctlconf-cli" queue write "$sample" "${link[@]}")
windows=$(median_ms "$WINE" "$winbin/ctlconf-cli.exe" queue write "$sample" "${link[@]}")
stop_sim
both=
if [ -f "$winbin/ctlsim.exe" ]; then
  start_winsim "$work/winsim.log" --type 06C9 --nnum 1 --tcp 127.0.0.1:0
  wport=$(sim_port "$work/winsim.log" tcp)
  wlink=(--tcp 127.0.0.1:"$wport" --nnum 1 --timeout 1 --repeats 3 --library "$linbin/RE-D9")
  both=$(median_ms "$WINE" "$winbin/ctlconf-cli.exe" queue write "$sample" "${wlink[@]}")
  stop_sim
fi
echo "queue write over TCP loopback, median of $runs ($(basename "$sample")):"
echo "  Linux ctlconf-cli, native ctlsim:          ${linux} ms"
echo "  Windows ctlconf-cli (Wine), native ctlsim: ${windows} ms (Wine's start of a process included)"
awk -v w="$windows" -v l="$linux" 'BEGIN { printf "  ratio Windows/Linux: %.2f\n", w / l }'
if [ -n "$both" ]; then
  echo "  Windows ctlconf-cli and Windows ctlsim, both under Wine: ${both} ms"
  awk -v w="$both" -v l="$linux" 'BEGIN { printf "  ratio to the Linux pair: %.2f\n", w / l }'
fi
