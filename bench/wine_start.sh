#!/usr/bin/env bash
# What one process start costs under wine64, the emulator of the Windows
# build's tests: creating a fresh Wine prefix (the first start), a start while
# no wineserver runs (the prefix exists), and a start while the prefix's
# wineserver is still up (back-to-back starts, as in a test run). Medians of
# several runs, with a static console program made here by mingw-w64.
# Needs `scripts/install-deps windows`; reports itself skipped otherwise.
set -euo pipefail
wine64="${WINE64:-/usr/lib/wine/wine64}"
wineserver="${WINESERVER:-/usr/lib/wine/wineserver}"
cc=x86_64-w64-mingw32-gcc-posix
prefix_runs="${PREFIX_RUNS:-3}"
cold_runs="${COLD_RUNS:-5}"
runs="${RUNS:-30}"
if [ ! -x "$wine64" ] || ! command -v "$cc" >/dev/null; then
  echo "skipped: wine64 or mingw-w64 is not installed (scripts/install-deps windows)"
  exit 0
fi
command -v hyperfine >/dev/null || { echo "hyperfine is not installed (make deps)"; exit 1; }

work="$(mktemp -d)"
export WINEDEBUG=-all
stop_server() { WINEPREFIX="$1" "$wineserver" -k 2>/dev/null || true; WINEPREFIX="$1" "$wineserver" -w 2>/dev/null || true; }
cleanup() {
  for p in "$work"/prefix-*; do [ -d "$p" ] && stop_server "$p"; done
  rm -rf "$work"
}
trap cleanup EXIT

printf '#include <stdio.h>\nint main(void) { puts("hello"); return 0; }\n' >"$work/hello.c"
"$cc" -static -O2 "$work/hello.c" -o "$work/hello.exe"

median() { sort -n | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
seconds_of() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

# 1. A fresh prefix each time (wineboot runs inside the first start).
for i in $(seq "$prefix_runs"); do
  p="$work/prefix-new-$i"
  WINEPREFIX="$p" seconds_of "$wine64" "$work/hello.exe"
  stop_server "$p"
done | median >"$work/new"

# 2. The prefix exists, no wineserver runs.
p="$work/prefix-kept"
WINEPREFIX="$p" "$wine64" "$work/hello.exe" >/dev/null 2>&1
for i in $(seq "$cold_runs"); do
  stop_server "$p"
  WINEPREFIX="$p" seconds_of "$wine64" "$work/hello.exe"
done | median >"$work/cold"

# 3. The prefix's wineserver stays up (it lingers a few seconds after the last
# process; `wineserver -p` keeps it for the whole measurement).
stop_server "$p"
WINEPREFIX="$p" "$wineserver" -p
WINEPREFIX="$p" hyperfine -N --warmup 3 --runs "$runs" --style none --export-json "$work/warm.json" \
  "$wine64 $work/hello.exe" >/dev/null 2>&1
warm=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$work/warm.json")
native=$(hyperfine -N --warmup 3 --runs "$runs" --style none --export-json "$work/native.json" /bin/true >/dev/null 2>&1 &&
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$work/native.json")

printf '%-44s%12s\n' "wine64 start of a static console program" "median"
printf '%-44s%11.2fs\n' "fresh prefix (first start, $prefix_runs runs)" "$(cat "$work/new")"
printf '%-44s%11.3fs\n' "prefix exists, no wineserver ($cold_runs runs)" "$(cat "$work/cold")"
printf '%-44s%11.3fs\n' "wineserver up ($runs runs)" "$warm"
printf '%-44s%11.3fs\n' "/bin/true natively, for scale" "$native"
