#!/usr/bin/env bash
# A short demonstration on the bundled sample data: builds the toolset, describes the
# sample device library, shows the memory image of a sample configuration, then starts a virtual
# controller on TCP loopback and talks to it with ctlconf-cli: search, parameter read,
# task queue written and read back.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
echo "== building (build/release)"
scripts/build.sh release >/dev/null
bin=build/release/bin

# Keep the demonstration's per-user files out of the real home folder.
CTL_APPDATA=$(mktemp -d)
export CTL_APPDATA
work=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$CTL_APPDATA" "$work"
}
trap cleanup EXIT

step() { echo; echo "== $*"; }

step "ctllib info $bin/RE-D9 --kind dir   (the sample library, directory form)"
"$bin/ctllib" info "$bin/RE-D9" --kind dir

step "ctllib info $bin/RE-D9.zip   (the same library as a zip archive)"
"$bin/ctllib" info "$bin/RE-D9.zip" | head -n 6

step "ctllib dump $bin/RE-D9/MOD/06C9.mod   (a module description as text)"
"$bin/ctllib" dump "$bin/RE-D9/MOD/06C9.mod"

config=$bin/samples/06C9-user.tsk
step "ctllib image $config   (memory image of a sample configuration)"
"$bin/ctllib" image "$config" --lib "$bin/RE-D9"

step "ctlsim --type 06C9 --nnum 1 --tcp 127.0.0.1:0   (a virtual controller)"
"$bin/ctlsim" --type 06C9 --nnum 1 --tcp 127.0.0.1:0 >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do grep -q '^ready' "$work/sim.out" 2>/dev/null && break; sleep 0.1; done
cat "$work/sim.out"
port=$(awk '/^tcp /{n=split($2,a,":"); print a[n]}' "$work/sim.out")
link=(--tcp "127.0.0.1:$port")

step "ctlconf-cli find 1 ${link[*]}"
"$bin/ctlconf-cli" find 1 "${link[@]}"

step "ctlconf-cli param read 1 F000 ${link[*]} --log   (type code, with the exchange log)"
"$bin/ctlconf-cli" param read 1 F000 "${link[@]}" --log

step "ctlconf-cli queue write $config ${link[*]}"
"$bin/ctlconf-cli" queue write "$config" "${link[@]}" --library "$bin/RE-D9"

step "ctlconf-cli queue read ${link[*]} -o $work/readback.tsk"
"$bin/ctlconf-cli" queue read "${link[@]}" -o "$work/readback.tsk" --library "$bin/RE-D9"
echo "queue identifier written: $("$bin/ctllib" image "$config" --lib "$bin/RE-D9" | grep 'F028')"
echo "queue identifier read:    $("$bin/ctllib" image "$work/readback.tsk" --lib "$bin/RE-D9" | grep 'F028')"

echo
echo "Done. The programs are in $bin; try '$bin/ctlconf-cli --help' and '$bin/ctlsim --help'."
