#!/usr/bin/env bash
# Stamping a channel into a large APK signed with v2 and v3 (500 MiB by
# default), measured side by side with hyperfine; medians of several runs.
#
#   baseline       `cp` of the APK (GNU cp: a shared clone where the file
#                  system offers one, else a copy in the kernel, as mivra
#                  copies), `sync` of that one file (fsync: its data on the
#                  disk), and one JVM start of the channel tool (`java -jar
#                  VasDolly.jar get -c` on an APK of one entry): the least a
#                  stamped copy that is safely on the disk can cost. It
#                  leaves out what a stamp adds to that (reading the source's
#                  tail, comparing it with the copy's, writing a few KiB).
#   in-place       `cp` of the APK, then the tool's `put` onto that copy: it
#                  rewrites only the tail (signing block, central directory,
#                  end record) and flushes the file.
#   copy+full      `cp` of the APK, one byte appended so the copy is no longer
#                  plain, then `put` onto it: the tool rewrites the whole file
#                  through a temporary and flushes it (two full writes, as
#                  gen-variant did before the in-place stamp).
#   gen-variant    `mivra android gen-variant` as a user runs it: mivra's
#                  copy to a temporary beside the output, the temporary jar,
#                  the tool stamping that copy in place and flushing it, the
#                  rename over the output name and the flush of its folder.
#   jvm-start and get-variant: `mivra android get-variant` against the JVM
#                  start alone.
#
# Target: in-place and gen-variant at most 1.3 x baseline. Also the peak
# memory of java while stamping in place and while writing a copy whole.
#
# Usage: bench/vasdolly.sh [build-dir]   (VASDOLLY_BENCH_MIB, BENCH_RUNS to adjust)
set -euo pipefail

build_dir=$(cd "${1:-build}" && pwd)
mivra="$build_dir/mivra"
jar="$build_dir/vasdolly/VasDolly.jar"
size_mib=${VASDOLLY_BENCH_MIB:-500}
runs=${BENCH_RUNS:-7}

for tool in java keytool apksigner python3 hyperfine /usr/bin/time; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "vasdolly bench: skipped, $tool is not available"
    exit 0
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/mivra-bench-vasdolly.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out" "$work/tmp"
cd "$work"

echo "vasdolly bench: building a ${size_mib} MiB APK signed with v2 and v3"
python3 - unsigned.apk "$size_mib" <<'PY'
import os, sys, zipfile
path, mib = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(path, "w") as z:
    z.writestr("AndroidManifest.xml", '<manifest package="com.example.game"/>\n')
    z.writestr("classes.dex", b"dex\n035\0" * 64)
    chunk = os.urandom(1 << 20)
    with z.open(zipfile.ZipInfo("assets/data.bin", (2024, 1, 1, 0, 0, 0)), "w") as f:
        for _ in range(mib):
            f.write(chunk)
PY
python3 - small.apk <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("AndroidManifest.xml", '<manifest package="com.example.game"/>\n')
PY
keytool -genkeypair -keystore bench.p12 -storetype PKCS12 -storepass bench-pass \
  -keypass bench-pass -alias game -keyalg RSA -keysize 2048 -dname "CN=mivra bench" \
  -validity 30 >/dev/null 2>&1
apksigner sign --ks bench.p12 --ks-pass pass:bench-pass --min-sdk-version 24 \
  --v4-signing-enabled false --out app.apk unsigned.apk
rm unsigned.apk

# The in-place run must really take the in-place path: the copy keeps its inode.
cp app.apk out/in-place.apk
inode=$(stat -c %i out/in-place.apk)
java -jar "$jar" put -c variant=alpha app.apk out/in-place.apk
if [ "$(stat -c %i out/in-place.apk)" != "$inode" ]; then
  echo "vasdolly bench: FAIL: the tool did not stamp the plain copy in place" >&2
  exit 1
fi
"$mivra" android gen-variant --variant alpha --apk app.apk --output out >/dev/null
# gen-variant leaves its stamped copy under the output name and no temporary beside it.
if ! "$mivra" android get-variant --apk out/alpha_app.apk | grep -qx variant=alpha; then
  echo "vasdolly bench: FAIL: gen-variant's output carries no channel" >&2
  exit 1
fi
if ls -A out | grep -q mivra-tmp; then
  echo "vasdolly bench: FAIL: gen-variant left a temporary file in out/" >&2
  exit 1
fi

export TMPDIR="$work/tmp"
hyperfine --style basic --warmup 1 --runs "$runs" --export-json times.json \
  -n baseline "cp app.apk out/base.apk && sync out/base.apk && java -jar '$jar' get -c small.apk" \
  -n in-place "cp app.apk out/in-place.apk && java -jar '$jar' put -c variant=alpha app.apk out/in-place.apk" \
  -n copy+full "cp app.apk out/full.apk && echo >>out/full.apk && java -jar '$jar' put -c variant=alpha app.apk out/full.apk" \
  -n gen-variant "'$mivra' android gen-variant --variant alpha --apk app.apk --output out" \
  -n jvm-start "java -jar '$jar' get -c small.apk" \
  -n get-variant "'$mivra' android get-variant --apk out/alpha_app.apk" >/dev/null

# Peak resident memory of java while stamping, run directly (median of the runs).
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
in_place_peaks=()
full_peaks=()
for _ in $(seq "$runs"); do
  cp app.apk out/peak.apk
  in_place_peaks+=("$(peak java -jar "$jar" put -c variant=alpha app.apk out/peak.apk)")
  rm -f out/peak.apk
  full_peaks+=("$(peak java -jar "$jar" put -c variant=alpha app.apk out/peak.apk)")
done

python3 - times.json "$size_mib" "${in_place_peaks[*]}" "${full_peaks[*]}" <<'PY'
import json, statistics, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
mib = sys.argv[2]
med = {name: statistics.median(r["times"]) for name, r in results.items()}
base = med["baseline"]
print(f"vasdolly bench ({mib} MiB APK, median of {len(results['baseline']['times'])} runs):")
rows = [
    ("baseline", "cp + sync + one JVM start"),
    ("in-place", "cp + tool stamping the copy in place"),
    ("copy+full", "cp + tool writing the whole file again"),
    ("gen-variant", "mivra android gen-variant"),
    ("jvm-start", "java -jar VasDolly.jar get -c small.apk"),
    ("get-variant", "mivra android get-variant"),
]
for name, what in rows:
    ratio = f"{med[name] / base:5.2f} x baseline" if name in ("in-place", "copy+full", "gen-variant") else ""
    print(f"  {name:12s} {med[name] * 1000:9.1f} ms  {ratio:17s}  {what}")
print(f"  target: in-place and gen-variant at most 1.30 x baseline")
print(f"  get-variant / jvm-start = {med['get-variant'] / med['jvm-start']:.2f}")
for label, text in (("in place", sys.argv[3]), ("whole file", sys.argv[4])):
    kb = sorted(int(p) for p in text.split())
    print(f"  java peak RSS stamping {label}: median {statistics.median(kb) / 1024:.1f} MiB,"
          f" max {kb[-1] / 1024:.1f} MiB")
PY
