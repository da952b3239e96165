#!/usr/bin/env bash
# Whole-process cost of `mivra --help` and `mivra version`: median wall time
# (hyperfine, side by side with /bin/true in one run) and peak memory (GNU time).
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

python3 - "$work/times.json" "$(peak_kb /bin/true)" "$(peak_kb "$mivra" --help)" "$(peak_kb "$mivra" version)" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
peaks = dict(zip(["true", "help", "version"], sys.argv[2:5]))
base = results["true"]["median"]
print(f"{'command':<16}{'median':>12}{'ratio to /bin/true':>22}{'peak RSS':>12}")
for name in ["true", "help", "version"]:
    med = results[name]["median"]
    print(f"{name:<16}{med*1000:>10.3f}ms{med/base:>22.2f}{int(peaks[name])/1024:>10.1f}MB")
PY
