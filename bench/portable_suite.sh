#!/usr/bin/env bash
# The whole test suite (ctest) in the normal build and in the build with the
# portable fallbacks (make test-portable): median wall time of RUNS runs each.
# Usage: bench/portable_suite.sh [build dir] [portable build dir]
set -euo pipefail
build_dir="$(cd "${1:-build}" && pwd)"
portable_dir="${2:-$(dirname "$build_dir")/build-portable}"
runs="${RUNS:-3}"
jobs="${JOBS:-$(nproc)}"
if [ ! -f "$portable_dir/CMakeCache.txt" ]; then
  echo "skipped: no portable build in $portable_dir (make test-portable makes one)"
  exit 0
fi

median_of_runs() {
  local dir="$1" times=()
  cmake --build "$dir" -j "$jobs" >/dev/null
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    (cd "$dir" && ctest -j "$jobs" >/dev/null 2>&1) || echo "  (a test failed in $dir)" >&2
    end=$(date +%s%N)
    times+=("$(( (end - start) / 1000000 ))")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{t[NR]=$1} END {print t[int((NR+1)/2)]}'
}

normal=$(median_of_runs "$build_dir")
portable=$(median_of_runs "$portable_dir")
python3 - "$normal" "$portable" "$runs" "$jobs" <<'PY'
import sys
n, p = float(sys.argv[1]) / 1000, float(sys.argv[2]) / 1000
runs, jobs = sys.argv[3], sys.argv[4]
print(f"whole suite, median of {runs} runs with ctest -j {jobs}: normal {n:.0f} s, "
      f"portable fallbacks {p:.0f} s (ratio {p/n:.2f})")
PY
