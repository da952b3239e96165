#!/usr/bin/env bash
# Time of scripts/build-win-deps: one cold build of every Windows library into
# an empty cache (wall and CPU time), then the median of several warm runs that
# only reuse it. The cold build takes tens of minutes on two cores, so it runs
# only when asked: MIVRA_BENCH_WIN_DEPS=1 bench/win_deps_build.sh
# (JOBS=N sets the build's parallel jobs; KEEP=1 keeps the cache).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
script="$here/../scripts/build-win-deps"
warm_runs="${RUNS:-5}"
if [ "${MIVRA_BENCH_WIN_DEPS:-}" != 1 ]; then
  echo "skipped: a cold build of the Windows libraries takes long; set MIVRA_BENCH_WIN_DEPS=1"
  exit 0
fi
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "skipped: mingw-w64 is not installed (scripts/install-deps windows)"
  exit 0
fi
[ -x /usr/bin/time ] || { echo "GNU time is not installed (make deps)"; exit 1; }

work="$(mktemp -d)"
[ "${KEEP:-}" = 1 ] || trap 'rm -rf "$work"' EXIT
export MIVRA_WIN_DEPS_DIR="$work/win-deps"

echo "cold build into $MIVRA_WIN_DEPS_DIR (load average before: $(cut -d' ' -f1-3 /proc/loadavg))"
/usr/bin/time -f '%e %U %S' -o "$work/cold.time" "$script"
read -r wall user sys <"$work/cold.time"

for i in $(seq "$warm_runs"); do
  /usr/bin/time -f '%e' -o "$work/warm.$i" "$script" >/dev/null
  cat "$work/warm.$i"
done | sort -n | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}' >"$work/warm"

printf '%-36s%10.0fs  (%dm%02ds)\n' "cold build, wall" "$wall" $((${wall%.*} / 60)) $((${wall%.*} % 60))
printf '%-36s%10.0fs\n' "cold build, CPU (user + system)" "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')"
printf '%-36s%10.2fs\n' "warm run, median of $warm_runs" "$(cat "$work/warm")"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
