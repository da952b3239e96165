#!/usr/bin/env bash
# The whole test suite (ctest -j JOBS, default 2) in the build in $1: median
# wall time and median process time (the sum of every test's own time) of
# RUNS runs, the load average before each run, and the slowest tests of the
# last run. The first run after a clean build also makes the test cache
# (CA, keystores): run once before measuring, or count it in.
# Usage: bench/test_suite.sh [build dir]
set -euo pipefail
build_dir="$(cd "${1:-build}" && pwd)"
runs="${RUNS:-3}"
jobs="${JOBS:-2}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

for i in $(seq "$runs"); do
  load=$(cut -d' ' -f1 /proc/loadavg)
  start=$(date +%s%N)
  (cd "$build_dir" && ctest -j "$jobs" >"$out/run$i.txt" 2>&1) || echo "  (a test failed in run $i)" >&2
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000000 )) $load" >>"$out/walls"
done

python3 - "$out" "$runs" "$jobs" <<'PY'
import pathlib, re, statistics, sys
out, runs, jobs = pathlib.Path(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
walls, loads = [], []
for line in (out / "walls").read_text().split("\n"):
    if line:
        w, l = line.split()
        walls.append(int(w) / 1000)
        loads.append(l)
procs, last = [], []
for i in range(1, runs + 1):
    times = re.findall(r"Test +#\d+: (\S+) \.+.*?([\d.]+) sec", (out / f"run{i}.txt").read_text())
    procs.append(sum(float(t) for _, t in times))
    last = sorted(((float(t), n) for n, t in times), reverse=True)
print(f"whole suite, {runs} runs with ctest -j {jobs} (load before each: {', '.join(loads)})")
print(f"  wall: median {statistics.median(walls):.1f} s ({', '.join(f'{w:.1f}' for w in walls)})")
print(f"  process time: median {statistics.median(procs):.1f} s ({', '.join(f'{p:.1f}' for p in procs)})")
print("  slowest tests of the last run:")
for t, n in last[:10]:
    print(f"    {t:6.2f} s  {n}")
PY
