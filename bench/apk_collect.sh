#!/usr/bin/env bash
# Collecting a 1 GiB APK: wall time as a ratio to `cp` of the same file,
# measured side by side in one hyperfine run, and peak memory of the copy.
set -euo pipefail
build_dir="${1:-build}"
cmake --build "$build_dir" --target bench_apk_collect >/dev/null
bench="$build_dir/bench/bench_apk_collect"
size_mib="${APK_MIB:-1024}"
runs="${RUNS:-7}"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed (make deps)"; exit 1; }

work="$(mktemp -d "${BENCH_TMP:-/var/tmp}/mivra-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
out="$work/project/app/build/outputs/apk/release"
mkdir -p "$out"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$out/app-release.apk"

hyperfine -N --warmup 1 --runs "$runs" --style none --export-json "$work/times.json" \
  --prepare "rm -rf $work/project/APKs $work/cp-copy.apk" \
  -n cp "cp $out/app-release.apk $work/cp-copy.apk" \
  -n cp+sync "sh -c 'cp $out/app-release.apk $work/cp-copy.apk && sync $work/cp-copy.apk'" \
  -n mivra "$bench $work/project" >/dev/null 2>&1

rm -rf "$work/project/APKs"
peak=$( { /usr/bin/time -f '%M' "$bench" "$work/project" >/dev/null; } 2>&1 | tail -n 1)
python3 - "$work/times.json" "$peak" "$size_mib" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
cp, cps, mv = r["cp"]["median"], r["cp+sync"]["median"], r["mivra"]["median"]
# mivra flushes each collected APK to stable storage; cp+sync does the same work.
print(f"{sys.argv[3]} MiB APK medians: cp {cp*1000:.0f} ms, cp+sync {cps*1000:.0f} ms, "
      f"mivra {mv*1000:.0f} ms; ratio to cp {mv/cp:.2f}, to cp+sync {mv/cps:.2f}; "
      f"mivra peak RSS {int(sys.argv[2])/1024:.1f} MB")
PY
