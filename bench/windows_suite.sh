#!/usr/bin/env bash
# The Windows suite under Wine (make test-windows): median wall time of RUNS
# runs of the cross-built unit tests (in the Windows test build) and of the
# end-to-end tests of mivra.exe (label windows-e2e, in the Linux build).
# Usage: bench/windows_suite.sh [build dir] [Windows test build dir]
set -euo pipefail
build_dir="$(cd "${1:-build}" && pwd)"
windows_dir="${2:-$(dirname "$build_dir")/build-windows-test}"
runs="${RUNS:-3}"
if [ ! -f "$windows_dir/CMakeCache.txt" ] || ! grep -q '^MIVRA_WINDOWS_TEST_BUILD_DIR:PATH=.' "$build_dir/CMakeCache.txt"; then
  echo "skipped: no Windows test build (make test-windows makes one)"
  exit 0
fi

median_ms() {
  local dir="$1" label_args=("${@:2}") times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    (cd "$dir" && ctest "${label_args[@]}" >/dev/null 2>&1) || echo "  (a test failed in $dir)" >&2
    end=$(date +%s%N)
    times+=("$(( (end - start) / 1000000 ))")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{t[NR]=$1} END {print t[int((NR+1)/2)]}'
}

unit=$(median_ms "$windows_dir")
e2e=$(median_ms "$build_dir" -L windows-e2e)
echo "windows unit tests under wine: median ${unit} ms of ${runs} runs"
echo "windows end-to-end tests under wine: median ${e2e} ms of ${runs} runs"
