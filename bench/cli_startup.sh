#!/usr/bin/env bash
# Whole-process cost of `mivra --help` and `mivra version`, side by side with
# /bin/true in one run: CPU time (user + system of each process, medians of
# rounds in which the commands run in turn; target for a release program:
# at most 2.5 x /bin/true), wall time (hyperfine medians) and peak memory
# (GNU time). CPU time is what to compare on a loaded machine: wall time there
# mostly measures waiting for a processor.
#
# Usage: bench/cli_startup.sh [BUILD_DIR | FOLDER OF A RELEASE PROGRAM]   (RUNS=300)
set -euo pipefail
build_dir="${1:-build}"
mivra="$build_dir/mivra"
runs="${RUNS:-300}"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed (make deps)"; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time is not installed (make deps)"; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work"  # no profile file is read by these commands anyway

hyperfine -N --warmup 30 --runs "$runs" --style none --export-json "$work/times.json" \
  -n true /bin/true -n help "$mivra --help" -n version "$mivra version" >/dev/null 2>&1

peak_kb() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1; }

python3 - "$work/times.json" "$runs" "$mivra" "$(peak_kb /bin/true)" "$(peak_kb "$mivra" --help)" \
  "$(peak_kb "$mivra" version)" <<'PY'
import json, os, statistics, sys
times, runs, mivra = sys.argv[1], int(sys.argv[2]), sys.argv[3]
wall = {r["command"]: r for r in json.load(open(times))["results"]}
peaks = dict(zip(["true", "help", "version"], sys.argv[4:7]))
commands = {"true": ["/bin/true"], "help": [mivra, "--help"], "version": [mivra, "version"]}
devnull = [(os.POSIX_SPAWN_OPEN, fd, os.devnull, os.O_RDWR, 0) for fd in (0, 1, 2)]
cpu = {name: [] for name in commands}
for i in range(runs + 10):
    for name, argv in commands.items():
        pid = os.posix_spawn(argv[0], argv, dict(os.environ), file_actions=devnull)
        _, status, usage = os.wait4(pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"FAIL: {' '.join(argv)} ended with status {os.waitstatus_to_exitcode(status)}")
        if i >= 10:
            cpu[name].append((usage.ru_utime + usage.ru_stime) * 1000)
cpu = {name: statistics.median(t) for name, t in cpu.items()}
print(f"{'command':<10}{'CPU median':>12}{'x /bin/true':>13}{'wall median':>14}{'x /bin/true':>13}{'peak RSS':>11}")
for name in ["true", "help", "version"]:
    med = wall[name]["median"]
    print(f"{name:<10}{cpu[name]:>10.3f}ms{cpu[name] / cpu['true']:>13.2f}{med * 1000:>12.3f}ms"
          f"{med / wall['true']['median']:>13.2f}{int(peaks[name]) / 1024:>9.1f}MB")
PY
