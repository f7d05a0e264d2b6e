#!/usr/bin/env bash
# Installs the Debian package on a clean, minimal Debian of this machine's release and runs
# the programs there, as a user who has nothing but apt would. The minimal system is made
# with debootstrap in build/trial/root (its packages kept in build/trial/cache, so a second
# run downloads nothing for it) and entered with chroot; apt inside resolves the package's
# dependencies from the machine's own package sources, without recommended packages, so
# that a missing Depends shows. Needs root. Exit status 77: the minimal system could not be made here (skipped).
# Usage: scripts/clean-install-trial.sh [PACKAGE.deb]   (default: build/package's, made
#        with scripts/package.sh when there is none)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
[ "$(id -u)" -eq 0 ] || { echo "trial: needs root (debootstrap, chroot)" >&2; exit 77; }
scripts/setup.sh trial

deb=${1:-}
if [ -z "$deb" ]; then
  deb=$(ls -t build/package/ctlconf_*.deb 2>/dev/null | head -1 || true)
  if [ -z "$deb" ]; then
    scripts/package.sh
    deb=$(ls -t build/package/ctlconf_*.deb | head -1)
  fi
fi
deb=$(realpath "$deb")
[ -f "$deb" ] || { echo "trial: no package $deb" >&2; exit 2; }

. /etc/os-release
suite=${VERSION_CODENAME:?the release has no code name}
work=$top/build/trial
root=$work/root
cache=$work/cache
mkdir -p "$cache/apt"

# The machine's own package sources: the first binary source of the release.
mirror=
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  mirror=$(awk -v suite="$suite" '
    /^Types:/ { deb = ($0 ~ /(^|[ \t])deb([ \t]|$)/) }
    /^URIs:/ { uri = $2 }
    /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) hit = 1 }
    /^$/ { if (deb && hit && uri != "") { print uri; exit } deb = hit = 0; uri = "" }
    END { if (deb && hit && uri != "") print uri }' "$f" | head -1)
  [ -n "$mirror" ] && break
done
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
  mirror=$(awk -v suite="$suite" '$1 == "deb" && $0 ~ (" " suite " ") {
             for (i = 2; i <= NF; i++) if ($i !~ /^\[/) { print $i; exit } }' /etc/apt/sources.list)
fi
[ -n "$mirror" ] || { echo "trial: no binary package source for $suite in /etc/apt" >&2; exit 77; }

mounted=()
cleanup() {
  local m
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    m=${mounted[$i]}
    mountpoint -q "$m" && umount "$m"
  done
}
trap cleanup EXIT
# A root left mounted by a killed run is unmounted before it is removed.
for m in "$root/var/cache/apt/archives" "$root/proc"; do
  if mountpoint -q "$m" 2>/dev/null; then umount "$m"; fi
done
rm -rf "$root"

start=$(date +%s)
tarball=$cache/debootstrap-$suite-minbase.tgz
if [ ! -f "$tarball" ]; then
  echo "== trial: downloading a minimal $suite once into $tarball"
  debootstrap --variant=minbase --make-tarball="$tarball.part" "$suite" "$work/tarball-root" "$mirror" \
    >"$work/debootstrap.log" 2>&1 || {
      # No way to make the minimal system here (no mirror, no privileges): that says
      # nothing about the package, so the trial is skipped, not failed.
      tail -20 "$work/debootstrap.log"; echo "trial: skipped, no minimal system could be made" >&2; exit 77; }
  rm -rf "$work/tarball-root"
  mv "$tarball.part" "$tarball"
fi
echo "== trial: a minimal $suite in $root"
debootstrap --variant=minbase --unpack-tarball="$tarball" "$suite" "$root" "$mirror" \
  >"$work/debootstrap.log" 2>&1 || {
    tail -20 "$work/debootstrap.log"; echo "trial: skipped, the minimal system could not be unpacked" >&2; exit 77; }

# The machine's binary package sources (no source indexes), its name server, proc, and a
# package cache kept between runs.
rm -f "$root"/etc/apt/sources.list "$root"/etc/apt/sources.list.d/*
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && grep -q '^Types:.*\bdeb\b' "$f" && cp "$f" "$root/etc/apt/sources.list.d/"
done
if [ -f /etc/apt/sources.list ]; then grep '^deb ' /etc/apt/sources.list >"$root/etc/apt/sources.list" || true; fi
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount --bind "$cache/apt" "$root/var/cache/apt/archives" && mounted+=("$root/var/cache/apt/archives")
cp "$deb" "$root/tmp/"

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

echo "== trial: apt install ./$(basename "$deb")"
in_root apt-get update -qq
DEBIAN_FRONTEND=noninteractive in_root apt-get install -y -qq --no-install-recommends \
  "./tmp/$(basename "$deb")" >"$work/apt.log" 2>&1 || { tail -30 "$work/apt.log"; exit 1; }
grep -E '^(Setting up|Unpacking) ctlconf' "$work/apt.log" | head -2
in_root dpkg-query -W -f='${Package} ${Version} ${Status}\n' ctlconf

passed=0
failed=0
run() {
  local what=$1
  shift
  echo "== trial: $what"
  if in_root "$@" >"$work/out.txt" 2>&1; then
    head -n 12 "$work/out.txt"
    echo "-- ok"
    passed=$((passed + 1))
  else
    echo "-- FAILED ($?)"
    head -n 30 "$work/out.txt"
    failed=$((failed + 1))
  fi
}
run "ctlconf-cli types" ctlconf-cli types
run "ctllib info on the installed sample library (folder)" ctllib info /usr/share/ctlconf/RE-D9 --kind dir
run "ctllib info on the installed sample library (zip)" ctllib info /usr/share/ctlconf/RE-D9.zip
run "ctlsim --help" ctlsim --help
if [ -x "$root/usr/bin/ctlconf" ]; then
  run "ctlconf --version (offscreen)" env QT_QPA_PLATFORM=offscreen ctlconf --version
  # A short start: the window opens on the installed library and pictures its pages.
  rm -rf "$root/tmp/shots"
  run "ctlconf: a short start (offscreen, a picture of every page)" \
    env QT_QPA_PLATFORM=offscreen timeout 120 ctlconf --screenshots /tmp/shots
  shots=$(ls "$root/tmp/shots" 2>/dev/null | grep -c '\.png$' || true)
  echo "   pages pictured: $shots"
  if [ "$shots" -gt 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
fi
# The data must be readable by anyone, the programs runnable by anyone.
bad=$(in_root find /usr/share/ctlconf /usr/share/doc/ctlconf /usr/bin/ctlconf-cli /usr/bin/ctlsim \
        /usr/bin/ctllib \( -type f ! -perm -0444 \) -o \( -type d ! -perm -0555 \) || true)
if [ -n "$bad" ]; then
  echo "== trial: not readable by everyone: $bad"
  failed=$((failed + 1))
else
  passed=$((passed + 1))
fi
echo "== trial: $(($(date +%s) - start)) s"
echo "trial: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
